// The JPEG segment walk a save's answer is held to: it must refuse anything that is not one whole
// JPEG ending at its EOI, and tell the image's segments apart from the metadata's.
#include "core/JpegSegments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length field counts its own two bytes but not the marker: 14 bytes of data are written as
// 0x00 0x10. It has 16 bits, so data may be at most 65533 bytes.
Bytes Segment(std::uint8_t marker, const Bytes& data) {
    const std::size_t length = data.size() + 2;
    Bytes out = {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// SOI and EOI carry no length, so they are written out instead of going through Segment.
const Bytes kSoi = {0xFF, 0xD8}, kEoi = {0xFF, 0xD9};
const Bytes kApp0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const Bytes kExif = Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42});
const Bytes kComment = Segment(0xFE, {'h', 'i'});
const Bytes kDqt = Segment(0xDB, Bytes(65, 1));
// Baseline, 8 bits, 300 high, 517 wide, one component.
const Bytes kSof = Segment(0xC0, {8, 0x01, 0x2C, 0x02, 0x05, 1, 1, 0x11, 0});
const Bytes kDht = Segment(0xC4, Bytes(29, 0));
const Bytes kSos = Segment(0xDA, {1, 1, 0, 0, 63, 0});
// Entropy-coded data with a stuffed 0xFF, a restart marker and fill bytes before EOI.
const Bytes kScan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF};
// Must stay below the constants it joins, as those in one source file are initialized from top to
// bottom.
const Bytes kPicture = Join({kSoi, kApp0, kDqt, kSof, kDht, kSos, kScan, kEoi});

// Writes markers in decimal, so 0xD8 shows as 216 and 0xDA as 218. The restart marker inside kScan
// gets no entry, because the scan belongs to the SOS segment.
std::string Markers(const std::vector<JpegSegment>& segments) {
    std::string markers;
    for (const JpegSegment& segment : segments)
        markers += (markers.empty() ? "" : " ") + std::to_string(segment.marker);
    return markers;
}

TEST(JpegSegments, OnlyAWholeJpegIsWalked) {
    // Ends 10 bytes into the DQT segment, which is 69 bytes long.
    Bytes cutInDqt(kPicture.begin(), kPicture.begin() + long(kSoi.size() + kApp0.size() + 10));
    Bytes longerThanFile = kPicture;
    // Only the high byte changes, turning length 0x0010 into 0xFF10, or 65296.
    longerThanFile[kSoi.size() + 2] = 0xFF; // APP0's length
    Bytes lengthBelowTwo = kPicture;
    lengthBelowTwo[kSoi.size() + 3] = 1;
    lengthBelowTwo[kSoi.size() + 2] = 0;
    const Bytes noEoi(kPicture.begin(), kPicture.end() - 2);
    // Opens with FF D8 FF, enough to pass a check of the first bytes alone.
    const Bytes script = {0xFF, 0xD8, 0xFF, '\n', '#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n',
                          'r',  'm',  ' ',  '-',  'r', 'f', ' ', '~', '\n'};
    const struct {
        const char* what;
        Bytes file;
        const char* markers; // null: refused
    } cases[] = {
        {"whole", kPicture, "216 224 219 192 196 218 217"},
        {"no metadata", Join({kSoi, kDqt, kSof, kDht, kSos, kScan, kEoi}), "216 219 192 196 218 217"},
        {"a segment cut short", cutInDqt, nullptr},
        {"a length past the end", longerThanFile, nullptr},
        {"a length below its own two bytes", lengthBelowTwo, nullptr},
        {"no EOI", noEoi, nullptr},
        {"bytes after EOI", Join({kPicture, {0x00}}), nullptr},
        {"a scan cut in a marker", Join({kSoi, kSos, {0x12, 0xFF}}), nullptr},
        {"a second SOI", Join({kSoi, kSoi, kEoi}), nullptr},
        {"a script behind a JPEG signature", script, nullptr},
        {"empty", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto segments = JpegSegments(c.file);
        // Tests both directions: a refused file must give no value, an accepted one must give one.
        ASSERT_EQ(segments.has_value(), c.markers != nullptr);
        if (!segments)
            continue;
        EXPECT_EQ(Markers(*segments), c.markers);
        // Each offset must equal the sum of the sizes before it, which rules out gaps and
        // overlaps.
        std::size_t covered = 0;
        for (const JpegSegment& segment : *segments) {
            EXPECT_EQ(segment.offset, covered) << "segments follow one another";
            covered += segment.size;
        }
        EXPECT_EQ(covered, c.file.size()) << "every byte is in a segment";
    }
    const auto segments = JpegSegments(kPicture);
    ASSERT_TRUE(segments);
    // Entry 5 is SOS: 10 bytes of header plus 9 of scan, with the fill bytes counted in.
    EXPECT_EQ(segments->at(5).size, kSos.size() + kScan.size()) << "the scan runs to EOI";
    const std::optional<JpegFrameSize> size = FrameSizeOf(kPicture, *segments);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 517u);
    EXPECT_EQ(size->height, 300u);
    // The walk accepts two frame headers, but no single size can then be given.
    const Bytes twoFrames = Join({kSoi, kSof, kSof, kSos, kScan, kEoi});
    EXPECT_FALSE(FrameSizeOf(twoFrames, *JpegSegments(twoFrames)));
}

TEST(JpegSegments, OnlyMetadataSegmentsMayDiffer) {
    Bytes otherScan = kPicture;
    // Counting back past EOI and two fill bytes, this turns 0x56 into 0x57, which creates no
    // marker.
    otherScan[otherScan.size() - 5] ^= 1; // within the entropy-coded data
    Bytes otherTable = kPicture;
    // Lands in the table's data, past the 4 bytes of marker and length, so the segments keep their
    // sizes.
    otherTable[kSoi.size() + kApp0.size() + 10] ^= 1;
    const struct {
        const char* what;
        Bytes answer;
        bool same;
    } cases[] = {
        {"itself", kPicture, true},
        {"APP0 dropped", Join({kSoi, kDqt, kSof, kDht, kSos, kScan, kEoi}), true},
        {"Exif and a comment added", Join({kSoi, kExif, kApp0, kComment, kDqt, kSof, kDht, kSos, kScan, kEoi}), true},
        {"a metadata segment between the tables",
         Join({kSoi, kApp0, kDqt, kExif, kSof, kDht, kSos, kScan, kEoi}), true},
        {"entropy-coded data changed", otherScan, false},
        {"a table changed", otherTable, false},
        {"tables in another order", Join({kSoi, kApp0, kSof, kDqt, kDht, kSos, kScan, kEoi}), false},
        {"a table dropped", Join({kSoi, kApp0, kDqt, kSof, kSos, kScan, kEoi}), false},
        {"a second scan", Join({kSoi, kApp0, kDqt, kSof, kDht, kSos, kScan, kSos, kScan, kEoi}), false},
    };
    const auto ours = JpegSegments(kPicture);
    ASSERT_TRUE(ours);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto theirs = JpegSegments(c.answer);
        // Each answer must be a whole JPEG, so that a false below comes from the comparison and
        // not from a refused walk.
        ASSERT_TRUE(theirs);
        EXPECT_EQ(SameJpegImage(kPicture, *ours, c.answer, *theirs), c.same);
    }
}

} // namespace
} // namespace lumora
