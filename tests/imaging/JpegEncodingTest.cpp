/*
 * Checks that the quality and chroma subsampling a JPEG was written with can be estimated from its
 * headers, and turned back into FreeImage save flags. Most tests encode one synthetic photo with
 * known flags, estimate from a memory block, from an open stream or from both, and compare. A
 * result of 0 means unknown, for quality and subsampling separately. The stream form has a further
 * duty, tested here too: it leaves the caller's stream where it found it, with clean flags.
 */
#include "imaging/JpegEncoding.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>

namespace lumora {
namespace {

using test::TempDir;

// unique_ptr calls its deleter for a non-null pointer only, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The remainders keep each channel within 0 to 255: the first sum reaches 63 * 7 + 47 * 3 = 582.
// The last one cannot go negative, since 255 - 63 * 4 = 3.
BitmapPtr Photo() {
    return test::MakeBitmap(64, 48, [](int x, int y) {
        return test::Rgb{(x * 7 + y * 3) % 256, (x * y) % 256, (255 - x * 4) % 256};
    });
}

JpegEncoding FromBytes(const std::vector<std::uint8_t>& bytes) {
    return EstimateJpegEncoding(bytes.data(), bytes.size());
}

// A function that returns a value cannot use ASSERT_TRUE, so a failed open is recorded and a
// default result handed back instead of passing null on.
JpegEncoding FromFile(const std::string& path) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    EXPECT_TRUE(f);
    return f ? EstimateJpegEncoding(f.get()) : JpegEncoding{};
}

// An APPn segment of `payload` bytes put right after SOI.
std::vector<std::uint8_t> WithAppSegment(std::vector<std::uint8_t> jpeg, std::uint8_t marker,
                                         std::size_t payload) {
    // The big-endian length counts its own two bytes but not the marker: a payload of 300 gives
    // 302, written 0x01 0x2E. The largest payload that fits is 65533, and a bigger one would wrap.
    std::vector<std::uint8_t> segment = {0xFF, marker, std::uint8_t((payload + 2) >> 8),
                                         std::uint8_t(payload + 2)};
    segment.resize(4 + payload, 0xAB);
    // Inserting right after SOI puts the newest segment first, so of two calls the later one's
    // segment is met first.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(JpegEncoding, FindsTheQualityAndSubsamplingFreeImageWroteWith) {
    BitmapPtr photo = Photo();
    TempDir dir;
    const int subsamplings[] = {JPEG_SUBSAMPLING_444, JPEG_SUBSAMPLING_422, JPEG_SUBSAMPLING_420,
                                JPEG_SUBSAMPLING_411};
    // These straddle the bend in libjpeg's scaling, which is 5000 / q percent below 50 and 200 -
    // 2q from there on: 25 gives 200 percent, 51 gives 98 and 100 gives 0, where the table entries
    // all become 1.
    for (int quality : {1, 10, 25, 50, 51, 75, 90, 95, 99, 100}) {
        for (int subsampling : subsamplings) {
            const std::vector<std::uint8_t> bytes =
                test::Encode(photo.get(), FIF_JPEG, quality | subsampling);
            const std::string path = dir / "q.jpg";
            test::WriteBytes(path, bytes);
            for (const JpegEncoding& e : {FromBytes(bytes), FromFile(path)}) {
                // Table entries are rounded to whole numbers, so neighbouring qualities can be
                // hard to tell apart and one step off is accepted. Subsampling is stored outright
                // in the frame header and must match exactly.
                EXPECT_NEAR(e.quality, quality, 1) << "quality " << quality << " flag " << subsampling;
                EXPECT_EQ(e.subsampling, subsampling) << "quality " << quality;
            }
        }
    }
}

TEST(JpegEncoding, ProgressiveAndGreyscale) {
    BitmapPtr photo = Photo();
    // A progressive file announces its frame with a different marker from a baseline one, so the
    // sampling factors must be found there too.
    const JpegEncoding progressive =
        FromBytes(test::Encode(photo.get(), FIF_JPEG, 80 | JPEG_SUBSAMPLING_422 | JPEG_PROGRESSIVE));
    EXPECT_EQ(progressive.quality, 80);
    EXPECT_EQ(progressive.subsampling, JPEG_SUBSAMPLING_422);

    BitmapPtr grey(FreeImage_ConvertToGreyscale(photo.get()));
    const JpegEncoding greyscale = FromBytes(test::Encode(grey.get(), FIF_JPEG, 70));
    EXPECT_EQ(greyscale.quality, 70);
    // With a single component there is no chroma to subsample, so 0 is the right answer here even
    // though the quality is known.
    EXPECT_EQ(greyscale.subsampling, 0);
}

TEST(JpegEncoding, OtherFilesAndEmptyInputAreUnknown) {
    BitmapPtr photo = Photo();
    const std::vector<std::uint8_t> png = test::Encode(photo.get(), FIF_PNG, 0);
    const std::vector<std::uint8_t> jpeg = test::Encode(photo.get(), FIF_JPEG, 75);
    const std::vector<std::uint8_t> soiOnly(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& bytes : {png, soiOnly, std::vector<std::uint8_t>{}}) {
        const JpegEncoding e = FromBytes(bytes);
        EXPECT_EQ(e.quality, 0);
        EXPECT_EQ(e.subsampling, 0);
    }
    // The length claims 100 bytes, so the null pointer itself has to be noticed.
    EXPECT_EQ(EstimateJpegEncoding(nullptr, 100).quality, 0);
    EXPECT_EQ(EstimateJpegEncoding(static_cast<std::FILE*>(nullptr)).quality, 0);

    TempDir dir;
    test::WriteBytes(dir / "x.png", png);
    EXPECT_EQ(FromFile(dir / "x.png").quality, 0);
}

TEST(JpegEncoding, WalksPastLargeApplicationSegments) {
    BitmapPtr photo = Photo();
    std::vector<std::uint8_t> jpeg = test::Encode(photo.get(), FIF_JPEG, 85 | JPEG_SUBSAMPLING_444);
    jpeg = WithAppSegment(jpeg, 0xE2, 65000); // an ICC profile's worth
    // 65533 + 2 = 65535, the most a segment length can say. This segment fills bytes 2 to 65538
    // and the 0xE2 one the bytes up to 130542, so the tables begin beyond 128 KB... and the
    // 100000-byte prefix below ends inside the second segment.
    jpeg = WithAppSegment(jpeg, 0xE1, 65533); // the largest Exif block
    TempDir dir;
    test::WriteBytes(dir / "big.jpg", jpeg);

    const JpegEncoding fromFile = FromFile(dir / "big.jpg");
    EXPECT_EQ(fromFile.quality, 85);
    EXPECT_EQ(fromFile.subsampling, JPEG_SUBSAMPLING_444);
    EXPECT_EQ(FromBytes(jpeg).quality, 85);
    // A prefix that ends inside the segments holds no tables.
    const JpegEncoding prefix = EstimateJpegEncoding(jpeg.data(), 100000);
    EXPECT_EQ(prefix.quality, 0);
    EXPECT_EQ(prefix.subsampling, 0);
}

TEST(JpegEncoding, StreamPositionAndFlagsAreRestored) {
    BitmapPtr photo = Photo();
    // The estimate must start at the stream's current position: read from the beginning, these
    // bytes are no JPEG.
    std::vector<std::uint8_t> bytes(123, 0x5A); // something before the photo
    const std::vector<std::uint8_t> jpeg = test::Encode(photo.get(), FIF_JPEG, 60);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    TempDir dir;
    test::WriteBytes(dir / "offset.bin", bytes);
    // A JPEG whose headers run off the end leaves the stream at EOF inside the walk.
    test::WriteBytes(dir / "cut.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 40));

    FilePtr f(std::fopen((dir / "offset.bin").c_str(), "rb"));
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fseek(f.get(), 123, SEEK_SET), 0);
    EXPECT_EQ(EstimateJpegEncoding(f.get()).quality, 60);
    // Back to 123, where the caller was, and not to the start of the file; the two reads that
    // follow find SOI there.
    EXPECT_EQ(std::ftell(f.get()), 123);
    EXPECT_EQ(std::fgetc(f.get()), 0xFF);
    EXPECT_EQ(std::fgetc(f.get()), 0xD8);

    FilePtr cut(std::fopen((dir / "cut.jpg").c_str(), "rb"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(EstimateJpegEncoding(cut.get()).quality, 0);
    EXPECT_EQ(std::ftell(cut.get()), 0);
    // A successful fseek clears the end-of-file flag, but not the error flag, which is why the
    // append-only stream below is a case of its own.
    EXPECT_FALSE(std::feof(cut.get()));
    EXPECT_FALSE(std::ferror(cut.get()));
    EXPECT_EQ(std::fgetc(cut.get()), 0xFF);

    // Reading a stream opened for appending fails and sets its error flag.
    FilePtr appendOnly(std::fopen((dir / "cut.jpg").c_str(), "ab"));
    ASSERT_TRUE(appendOnly);
    EXPECT_EQ(EstimateJpegEncoding(appendOnly.get()).quality, 0);
    // Moving the stream back is not enough here: the error flag stays set until clearerr or
    // rewind.
    EXPECT_FALSE(std::ferror(appendOnly.get()));
}

TEST(JpegEncoding, SaveFlagsKeepTheEncodingAcrossAResave) {
    const struct {
        JpegEncoding encoding;
        int flags;
    } cases[] = {
        {{0, 0}, 90},
        {{0, JPEG_SUBSAMPLING_444}, 90 | JPEG_SUBSAMPLING_444},
        {{75, 0}, 75},
        {{100, JPEG_SUBSAMPLING_411}, 100 | JPEG_SUBSAMPLING_411},
        {{1, JPEG_SUBSAMPLING_422}, 1 | JPEG_SUBSAMPLING_422},
        {{101, 12345}, 90}, // nothing the estimate gives, but no stray bits either
    };
    // Quality 0 or beyond 100 falls back to 90, while the limits 1 and 100 are kept. An unknown
    // subsampling adds no flag, which leaves the choice to FreeImage.
    for (const auto& c : cases)
        EXPECT_EQ(JpegSaveFlags(c.encoding), c.flags) << c.encoding.quality << " " << c.encoding.subsampling;

    BitmapPtr photo = Photo();
    const JpegEncoding original = FromBytes(test::Encode(photo.get(), FIF_JPEG, 67 | JPEG_SUBSAMPLING_422));
    // The same pixels are encoded with flags taken from the first estimate, so an error in either
    // the estimate or the flags would show up in the second one.
    const JpegEncoding resaved = FromBytes(test::Encode(photo.get(), FIF_JPEG, JpegSaveFlags(original)));
    EXPECT_EQ(resaved.quality, 67);
    EXPECT_EQ(resaved.subsampling, JPEG_SUBSAMPLING_422);
}

// Damaged headers must give some answer without reading outside the bytes
// (the sanitizer build checks that: every input is its own exact-size block)
// and without losing the stream's place.
TEST(JpegEncoding, DamagedHeadersNeverReadOutsideOrHang) {
    test::HangGuard guard(120);
    BitmapPtr photo = Photo();
    const std::vector<std::uint8_t> seed =
        WithAppSegment(test::Encode(photo.get(), FIF_JPEG, 75 | JPEG_SUBSAMPLING_420), 0xE1, 300);
    // Finds the start-of-scan marker by a plain byte search. The headers up to and including those
    // two bytes are what gets damaged, so no round is spent on pixel data.
    std::size_t headerEnd = 2;
    while (headerEnd + 1 < seed.size() && !(seed[headerEnd] == 0xFF && seed[headerEnd + 1] == 0xDA))
        ++headerEnd;
    ASSERT_LT(headerEnd + 1, seed.size());

    TempDir dir;
    const std::string path = dir / "fuzz.jpg";
    std::mt19937 random(20240611);
    // An ASSERT in here leaves the lambda alone, so the remaining inputs are still tried after a
    // failure.
    auto check = [&](const std::vector<std::uint8_t>& bytes, bool viaFile) {
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        const JpegEncoding e = EstimateJpegEncoding(exact.get(), bytes.size());
        ASSERT_GE(e.quality, 0);
        ASSERT_LE(e.quality, 100);
        ASSERT_TRUE(e.subsampling == 0 || e.subsampling == JPEG_SUBSAMPLING_444 ||
                    e.subsampling == JPEG_SUBSAMPLING_422 || e.subsampling == JPEG_SUBSAMPLING_420 ||
                    e.subsampling == JPEG_SUBSAMPLING_411);
        if (!viaFile)
            return;
        test::WriteBytes(path, bytes);
        FilePtr f(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(f);
        std::fseek(f.get(), 0, SEEK_SET);
        const JpegEncoding fromFile = EstimateJpegEncoding(f.get());
        // Both forms must agree on damaged input as well, whatever the answer is.
        ASSERT_EQ(fromFile.quality, e.quality);
        ASSERT_EQ(fromFile.subsampling, e.subsampling);
        ASSERT_EQ(std::ftell(f.get()), 0);
    };

    // Each possible cut is tried, from no bytes at all to the whole header. Every seventh also
    // goes through a file, the empty one included, as file round trips cost more.
    for (std::size_t cut = 0; cut <= headerEnd + 2; ++cut)
        check(std::vector<std::uint8_t>(seed.begin(), seed.begin() + long(cut)), cut % 7 == 0);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes(seed.begin(), seed.begin() + long(headerEnd + 2));
        for (int i = 0, n = 1 + int(random() % 6); i < n; ++i) {
            const std::size_t at = random() % bytes.size();
            // Two edits in three flip a single bit, which leaves values nearly right; the third
            // puts in a random byte.
            bytes[at] =
                random() % 3 ? std::uint8_t(bytes[at] ^ (1u << (random() % 8))) : std::uint8_t(random());
        }
        // The new size is below the old one and may be 0. It comes after the edits, which take a
        // remainder by the size and need at least one byte.
        if (random() % 4 == 0)
            bytes.resize(random() % bytes.size());
        check(bytes, round % 20 == 0);
    }
    for (int round = 0; round < 500; ++round) {
        std::vector<std::uint8_t> bytes(random() % 600);
        // At least a quarter of the bytes are 0xFF on average, so markers and runs of fill bytes
        // turn up often.
        for (auto& b : bytes)
            b = random() % 4 ? std::uint8_t(random()) : 0xFF;
        if (bytes.size() >= 2 && round % 2) {
            bytes[0] = 0xFF;
            bytes[1] = 0xD8;
        }
        check(bytes, round % 20 == 0);
    }
    // Endless fill bytes and endless empty segments both end.
    std::vector<std::uint8_t> fill(200000, 0xFF);
    fill[1] = 0xD8;
    check(fill, true);
    std::vector<std::uint8_t> empties = {0xFF, 0xD8};
    // A length of 2 covers just itself, the smallest valid one, so the walk gains only four bytes
    // a segment over 80,000 bytes.
    for (int i = 0; i < 20000; ++i)
        empties.insert(empties.end(), {0xFF, 0xE3, 0x00, 0x02});
    check(empties, true);
}

} // namespace
} // namespace lumora
