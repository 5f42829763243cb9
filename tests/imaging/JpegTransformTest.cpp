/*
 * Holds TransformJpeg, and JpegDimensions beside it, against jpegtran run as a separate process.
 * MakeJpeg builds a source with known metadata segments, both programs turn the same bytes, then
 * Decode compares the pixels and MetadataSegments the markers. jpegtran's exit status decides
 * which outcome is expected, so the reference file, overwritten for every turn, has to be read
 * before the next run. The damage test needs no jpegtran: it feeds cut and overwritten files and
 * checks that result, Problem and output agree.
 */
#include "decoding/JpegTransform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace lumora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

struct TurboCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboHandle = std::unique_ptr<void, TurboCloser>;

constexpr Turn kTurns[] = {Turn::None, Turn::Right, Turn::Half,      Turn::Left,
                           Turn::Flop, Turn::Flip,  Turn::Transpose, Turn::Transverse};

// Indexed by the enumerator's number, so the names must stand in the order `Turn` declares its
// values; a new value needs an entry here and in JpegtranSwitches, or the lookup runs past the
// array.
const char* Name(Turn turn) {
    static const char* const kNames[] = {"None", "Right", "Half",      "Left",
                                         "Flop", "Flip",  "Transpose", "Transverse"};
    return kNames[std::size_t(turn)];
}

// jpegtran's switches for the turn.
std::string JpegtranSwitches(Turn turn) {
    // jpegtran counts degrees clockwise, so Left is 270; its `-flip horizontal` swaps left and
    // right.
    static const char* const kSwitches[] = {
        "",           "-rotate 90", "-rotate 180", "-rotate 270", "-flip horizontal", "-flip vertical",
        "-transpose", "-transverse"};
    return kSwitches[std::size_t(turn)];
}

bool HaveJpegtran() {
    return std::system("command -v jpegtran >/dev/null 2>&1") == 0;
}

// Runs jpegtran on `in` into `out`; true when it exited with 0.
bool Jpegtran(const std::string& switches, const std::string& in, const std::string& out) {
    // `-copy all` keeps the APPn and COM segments, which the test compares; the single quotes keep
    // a path with spaces in one argument.
    const std::string command =
        "jpegtran -copy all " + switches + " -outfile '" + out + "' '" + in + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // -1 means no child could be started, and WEXITSTATUS has a meaning only after WIFEXITED,
    // hence the order of the tests.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `ok` turns true only when the pixels were decoded too: after a failure there the sizes may
// already be set and `rgb` allocated.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// Decodes with TurboJPEG, to RGB whatever the components.
Decoded Decode(const Bytes& jpeg) {
    Decoded d;
    TurboHandle handle(tjInitDecompress());
    int subsampling = 0, colourspace = 0;
    if (!handle || jpeg.empty() ||
        tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling,
                            &colourspace) != 0)
        return d;
    // Rows are packed without padding, matching the pitch of 0 passed below: 64x48 takes 64 * 48 *
    // 3 = 9216 bytes.
    d.rgb.resize(std::size_t(d.width) * d.height * 3);
    d.ok = tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB,
                         0) == 0;
    return d;
}

// `payload` leaves out the marker and length bytes. The defaulted comparison covers both fields,
// so comparing two vectors of segments checks their number, order and contents at once.
struct Segment {
    std::uint8_t marker;
    Bytes payload;
    bool operator==(const Segment&) const = default;
};

// The APPn and COM segments before the first scan, in order, and the frame header's marker.
std::vector<Segment> MetadataSegments(const Bytes& jpeg, std::uint8_t* frameMarker = nullptr) {
    std::vector<Segment> segments;
    // Starts past the two bytes of SOI. A step needs four readable bytes, marker and length, and
    // the walk stops at SOS (0xDA), since entropy-coded data follows it.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::uint8_t marker = jpeg[at + 1];
        // Big-endian, counting its own two bytes but not the marker: kComment's 16 bytes are
        // stored with length 18, and the walk moves on by 20.
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // A length under 2 cannot cover its own field, and one past the end would make the copy
        // below read outside the data; either ends the walk with what was found so far.
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            segments.push_back({marker, Bytes(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length)});
        // Within 0xC0 to 0xCF, 0xC4 defines Huffman tables and 0xCC arithmetic conditioning, so
        // neither may pass for a frame header.
        if (frameMarker && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)
            *frameMarker = marker;
        at += 2 + length;
    }
    return segments;
}

// The first match, or null. The pointer goes into `segments`, so that vector must outlive it
// unchanged.
const Segment* Find(const std::vector<Segment>& segments, std::uint8_t marker) {
    for (const Segment& s : segments)
        if (s.marker == marker)
            return &s;
    return nullptr;
}

Bytes SegmentBytes(std::uint8_t marker, const Bytes& payload) {
    // The length counts itself, high byte first: kApp13's 17 bytes give 19, stored as 0x00 0x13.
    // It must fit 16 bits, so a payload can hold at most 65533.
    Bytes bytes = {0xFF, marker, std::uint8_t((payload.size() + 2) >> 8), std::uint8_t(payload.size() + 2)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

const Bytes kComment = {'T', 'u', 'r', 'n', 'e', 'd', ' ', 'b', 'y', ' ', 'L', 'u', 'm', 'o', 'r', 'a'};
const Bytes kApp13 = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, 1, 2, 3};

// Orientation 6 and the pixel dimensions, as a camera writes them.
Bytes Exif(unsigned width, unsigned height) {
    // Also builds the block expected in the output, from the size after the turn.
    return test::ExifBlock(6, false, width, height, false);
}

// A gradient with some detail, compressed by TurboJPEG, then an Exif APP1, a COM and an APP13
// spliced in right after SOI (the Exif block first, as cameras write it).
Bytes MakeJpeg(int width, int height, int subsampling, bool progressive) {
    const bool grey = subsampling == TJSAMP_GRAY;
    const int channels = grey ? 1 : 3;
    std::vector<unsigned char> pixels(std::size_t(width) * height * channels);
    // The red or grey channel climbs at different rates in x and y, so a mirrored or transposed
    // picture differs from the right one. Values past 255 wrap in the cast: at x = 66, y = 44 the
    // sum is 330 + 132 + 0 = 462, stored as 206.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(std::size_t(y) * width + x) * channels + c] =
                    static_cast<unsigned char>(c == 0   ? x * 5 + y * 3 + ((x / 3 + y / 2) % 2) * 40
                                               : c == 1 ? x * y
                                                        : (x ^ y) * 16);
    TurboHandle handle(tjInitCompress());
    // Left null so that TurboJPEG allocates the output itself, which is why tjFree has to release
    // it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle.get(), pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB,
                                   &buffer, &size, subsampling, 90, progressive ? TJFLAG_PROGRESSIVE : 0);
    Bytes jpeg;
    if (status == 0)
        jpeg.assign(buffer, buffer + size);
    tjFree(buffer);
    EXPECT_EQ(status, 0) << tjGetErrorStr2(handle.get());
    if (jpeg.size() < 2)
        return {};
    Bytes extra = SegmentBytes(0xE1, Exif(width, height));
    for (const Bytes& s : {SegmentBytes(0xFE, kComment), SegmentBytes(0xED, kApp13)})
        extra.insert(extra.end(), s.begin(), s.end());
    jpeg.insert(jpeg.begin() + 2, extra.begin(), extra.end());
    return jpeg;
}

struct Source {
    const char* name;
    int width, height, subsampling;
    bool progressive, arithmetic;
};

// Every source x every turn, against jpegtran: where `jpegtran -perfect` succeeds, ours gives the
// same pixels, the sides swapped as SwapsSides says, the same APPn and COM segments (the Exif
// orientation untouched), and keeps a progressive source progressive; where it fails, ours fails
// with CannotSave and, without `perfect`, gives jpegtran -trim's result.
TEST(JpegTransform, TurnsAsJpegtranDoes) {
    if (!HaveJpegtran())
        GTEST_SKIP() << "jpegtran is not installed";
    // A side is aligned when it holds whole blocks of the subsampling: 16x16 for 4:2:0, 16x8 for
    // 4:2:2, 8x8 for 4:4:4 and grey. So 72x40 in 4:2:2 is 4.5 blocks wide and 5 high. A partial
    // block at a mirrored edge cannot be moved without loss, so the aligned side decides which
    // turns are perfect.
    const Source sources[] = {
        {"aligned 4:2:0", 64, 48, TJSAMP_420, false, false},
        {"unaligned 4:2:0", 67, 45, TJSAMP_420, false, false},
        {"unaligned 4:4:4", 67, 45, TJSAMP_444, false, false},
        {"4:2:2, height aligned only", 72, 40, TJSAMP_422, false, false},
        {"4:2:0, width aligned only", 64, 45, TJSAMP_420, false, false},
        {"grey, unaligned", 67, 45, TJSAMP_GRAY, false, false},
        {"grey, height aligned only", 68, 40, TJSAMP_GRAY, false, false},
        {"progressive unaligned 4:2:0", 67, 45, TJSAMP_420, true, false},
        {"progressive aligned 4:4:4", 64, 48, TJSAMP_444, true, false},
        {"arithmetic unaligned 4:2:0", 67, 45, TJSAMP_420, false, true},
        {"progressive arithmetic aligned 4:2:0", 64, 48, TJSAMP_420, true, true},
    };
    TempDir dir;
    const std::string sourcePath = dir / "source.jpg", referencePath = dir / "reference.jpg";
    int perfectCount = 0, imperfectCount = 0;
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        Bytes jpeg = MakeJpeg(source.width, source.height, source.subsampling, source.progressive);
        ASSERT_FALSE(jpeg.empty());
        if (source.arithmetic) { // TurboJPEG 2.1 cannot compress with arithmetic coding: jpegtran can
            test::WriteBytes(dir / "huffman.jpg", jpeg);
            ASSERT_TRUE(Jpegtran(source.progressive ? "-arithmetic -progressive" : "-arithmetic",
                                 dir / "huffman.jpg", sourcePath));
            jpeg = test::ReadBytes(sourcePath);
        } else {
            test::WriteBytes(sourcePath, jpeg);
        }
        std::uint8_t sourceFrame = 0;
        const std::vector<Segment> sourceSegments = MetadataSegments(jpeg, &sourceFrame);
        ASSERT_NE(Find(sourceSegments, 0xE1), nullptr);
        // 0xC2 is progressive with Huffman coding and 0xCA with arithmetic; sequential arithmetic
        // is 0xC9, so from there up the source is arithmetic.
        EXPECT_EQ(sourceFrame == 0xC2 || sourceFrame == 0xCA, source.progressive);
        EXPECT_EQ(sourceFrame >= 0xC9, source.arithmetic);
        unsigned headerWidth = 0, headerHeight = 0;
        ASSERT_TRUE(JpegDimensions(jpeg.data(), jpeg.size(), headerWidth, headerHeight));
        EXPECT_EQ(headerWidth, unsigned(source.width));
        EXPECT_EQ(headerHeight, unsigned(source.height));

        for (Turn turn : kTurns) {
            SCOPED_TRACE(Name(turn));
            const bool swaps = SwapsSides(turn);
            const int turnedWidth = swaps ? source.height : source.width;
            const int turnedHeight = swaps ? source.width : source.height;
            // The exit status chooses the branch below, so the table needs no expected result for
            // each pair. On success the file also serves as the reference for the comparisons.
            const bool referencePerfect =
                Jpegtran("-perfect " + JpegtranSwitches(turn), sourcePath, referencePath);

            Bytes out;
            Problem problem;
            const bool ok = TransformJpeg(jpeg.data(), jpeg.size(), turn, true, out, problem);
            if (!referencePerfect) {
                ++imperfectCount;
                EXPECT_FALSE(ok);
                EXPECT_EQ(problem.kind, ProblemKind::CannotSave);
                EXPECT_EQ(problem.reason, "The photo cannot be turned without loss.");
                EXPECT_TRUE(out.empty());
                // Without `perfect`: the partial blocks are trimmed, as jpegtran -trim does.
                ASSERT_TRUE(Jpegtran("-trim " + JpegtranSwitches(turn), sourcePath, referencePath));
                problem = {};
                ASSERT_TRUE(TransformJpeg(jpeg.data(), jpeg.size(), turn, false, out, problem))
                    << problem.reason << " " << problem.detail;
            } else {
                ++perfectCount;
                ASSERT_TRUE(ok) << problem.reason << " " << problem.detail;
            }
            const Bytes reference = test::ReadBytes(referencePath);
            const Decoded ours = Decode(out), theirs = Decode(reference);
            ASSERT_TRUE(ours.ok);
            ASSERT_TRUE(theirs.ok);
            EXPECT_EQ(ours.width, theirs.width);
            EXPECT_EQ(ours.height, theirs.height);
            EXPECT_TRUE(ours.rgb == theirs.rgb) << "the pixels differ from jpegtran's";
            if (referencePerfect) {
                EXPECT_EQ(ours.width, turnedWidth);
                EXPECT_EQ(ours.height, turnedHeight);
            } else {
                // Trimming only removes partial blocks, so neither side grows and at least one
                // shrinks: 67x45 in 4:2:0 turned Right would be 45x67, but the 45 is cut to 32,
                // two whole blocks of 16, which leaves 32x67.
                EXPECT_LE(ours.width, turnedWidth);
                EXPECT_LE(ours.height, turnedHeight);
                EXPECT_LT(ours.width * ours.height, turnedWidth * turnedHeight);
            }
            unsigned outWidth = 0, outHeight = 0;
            EXPECT_TRUE(JpegDimensions(out.data(), out.size(), outWidth, outHeight));
            EXPECT_EQ(outWidth, unsigned(ours.width));
            EXPECT_EQ(outHeight, unsigned(ours.height));

            // Markers: jpegtran -copy all's, in its order; the comment and APP13 as they were, the
            // Exif block with its orientation (6) untouched and only its pixel dimensions following
            // the new size.
            std::uint8_t frame = 0;
            const std::vector<Segment> segments = MetadataSegments(out, &frame);
            EXPECT_TRUE(segments == MetadataSegments(reference));
            const Segment* exif = Find(segments, 0xE1);
            ASSERT_NE(exif, nullptr);
            EXPECT_TRUE(exif->payload == Exif(unsigned(ours.width), unsigned(ours.height)));
            const Segment* comment = Find(segments, 0xFE);
            ASSERT_NE(comment, nullptr);
            EXPECT_TRUE(comment->payload == kComment);
            const Segment* app13 = Find(segments, 0xED);
            ASSERT_NE(app13, nullptr);
            EXPECT_TRUE(app13->payload == kApp13);
            // Progressive stays progressive; arithmetic coding comes out Huffman-coded (TurboJPEG
            // 2.1 cannot write it), the coefficients as they were.
            EXPECT_EQ(frame, source.progressive ? 0xC2 : 0xC0);
        }
    }
    // Both branches must have run, or half of the checks above would pass untested.
    EXPECT_GT(perfectCount, 0);
    EXPECT_GT(imperfectCount, 0);
}

// Nothing, garbage, every truncation and random damage: a Problem (or, for damage the decoder
// cannot notice, a JPEG), never a crash, `out` empty on failure.
TEST(JpegTransform, DamagedDataFailsWithAProblem) {
    test::HangGuard guard(120);
    const Bytes jpeg = MakeJpeg(64, 48, TJSAMP_420, false);
    const Bytes progressive = MakeJpeg(64, 48, TJSAMP_420, true);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(progressive.empty());

    auto expectDamaged = [](const std::uint8_t* data, std::size_t size, const char* what) {
        // Filled beforehand, so that an empty `out` proves the call cleared it.
        Bytes out = {1, 2, 3};
        Problem problem;
        EXPECT_FALSE(TransformJpeg(data, size, Turn::Right, true, out, problem)) << what;
        EXPECT_EQ(problem.kind, ProblemKind::Damaged) << what << " " << problem.detail;
        EXPECT_FALSE(problem.reason.empty()) << what;
        EXPECT_TRUE(out.empty()) << what;
        unsigned width = 0, height = 0;
        if (size < 200) { // too short for the frame header
            EXPECT_FALSE(JpegDimensions(data, size, width, height)) << what;
        }
    };
    expectDamaged(nullptr, 0, "null");
    expectDamaged(jpeg.data(), 0, "empty");
    const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G', 0xFF, 0xD8, 0xFF};
    expectDamaged(garbage.data(), garbage.size(), "garbage");
    const Bytes soiOnly = {0xFF, 0xD8};
    expectDamaged(soiOnly.data(), soiOnly.size(), "SOI only");
    const Bytes badLength = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x'};
    expectDamaged(badLength.data(), badLength.size(), "segment past the end");
    // The longest cut lacks just the last byte, half of the EOI marker, and must still count as
    // damaged.
    for (const Bytes* source : {&jpeg, &progressive})
        for (std::size_t size = 1; size < source->size(); ++size) {
            const std::string what = "truncated to " + std::to_string(size);
            expectDamaged(source->data(), size, what.c_str());
        }

    std::mt19937 random(20240607);
    // The index spreads the choices: its parity picks the file, `i % 8` the turn and `i % 3`
    // whether `perfect` is set. Round 10 takes the sequential file, Half and `perfect`. As 8 is
    // even, the progressive file meets only the odd entries of kTurns.
    for (int i = 0; i < 600; ++i) {
        Bytes damaged = i % 2 ? progressive : jpeg;
        // A hit may rewrite the same value or land where the decoder cannot notice, so success is
        // allowed; the checks below only ask that result, Problem and `out` agree.
        const int hits = 1 + int(random() % 8);
        for (int h = 0; h < hits; ++h)
            damaged[random() % damaged.size()] = std::uint8_t(random());
        Bytes out;
        Problem problem;
        const bool ok =
            TransformJpeg(damaged.data(), damaged.size(), kTurns[i % 8], i % 3 != 0, out, problem);
        EXPECT_EQ(ok, !problem.Failed());
        EXPECT_EQ(ok, !out.empty());
        unsigned width = 0, height = 0;
        JpegDimensions(damaged.data(), damaged.size(), width, height);
    }
}

} // namespace
} // namespace lumora
