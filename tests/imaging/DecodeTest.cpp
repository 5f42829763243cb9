#include "TestSupport.h"
#include "decoding/PhotoDecoder.h"
#include "decoding/TiffProfileLoad.h"

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

namespace lumora {
namespace {

using test::TempDir;

// Files whose headers claim a size we refuse: each is turned away from its
// header alone, before any pixel memory is taken.
// FreeImage's TIFF loader reads a profile from freed memory when the file has an Exif directory
// too (as every TIFF Lumora saves from a camera photo has): the profile must arrive whole, from
// the header check and the decode alike.
TEST(DecodePhoto, ATiffWithAProfileAndExifKeepsItsProfile) {
    TempDir dir;
    const std::vector<std::uint8_t> icc = test::ReadBytes("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        BitmapPtr bitmap = test::RedTopBlueBottom(24, 16);
        FreeImage_CreateICCProfile(bitmap.get(), const_cast<std::uint8_t*>(icc.data()), long(icc.size()));
        const std::string path = dir / "camera.tif";
        test::SaveFile(bitmap.get(), FIF_TIFF, path);
        {
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            Exiv2::ExifData exif = image->exifData();
            exif["Exif.Photo.DateTimeOriginal"] = "2021:06:05 14:23:09";
            image->setExifData(exif);
            if (bigEndian)
                image->setByteOrder(Exiv2::bigEndian);
            image->writeMetadata();
        }
        FilePtr f(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(TiffNeedsProfileWorkaround(f.get())) << "the fixture has both";
        EXPECT_EQ(std::ftell(f.get()), 0);
        DecodeResult decoded = DecodePhoto(path);
        ASSERT_TRUE(decoded.ok()) << decoded.problem().reason;
        const FIICCPROFILE* profile = FreeImage_GetICCProfile(decoded->bitmap.get());
        ASSERT_EQ(std::size_t(profile->size), icc.size());
        EXPECT_EQ(std::memcmp(profile->data, icc.data(), icc.size()), 0);
        EXPECT_EQ(test::BitmapPixel(decoded->bitmap.get(), 3, 0), test::BitmapPixel(bitmap.get(), 3, 0));
    }
    // A profile whose place lies outside the file, or a file too short for its directory: the
    // bytes stay as they are.
    const std::vector<std::uint8_t> whole = test::ReadBytes(dir / "camera.tif");
    for (std::size_t keep : {std::size_t(0), std::size_t(8), whole.size() / 2}) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + long(keep)), profile;
        const std::vector<std::uint8_t> before = cut;
        if (!HideTiffProfile(cut, profile)) {
            EXPECT_EQ(cut, before) << keep;
        }
    }
}

TEST(DecodePhoto, RefusesOversizePhotosBeforeTakingPixelMemory) {
    TempDir dir;
    {
        BitmapPtr wide = test::SolidBitmap(20000, 100, {10, 20, 30});
        test::SaveFile(wide.get(), FIF_PNG, dir / "wide.png");
    }
    test::WriteBytes(dir / "huge.bmp", test::BmpHeaderClaiming(30000, 30000));
    test::WriteBytes(dir / "area.bmp", test::BmpHeaderClaiming(15000, 15000));
    // A GIF (no header-only load in FreeImage) whose frame claims 60000 x 60000.
    test::WriteBytes(dir / "huge.gif", {'G', 'I', 'F', '8',  '9',  'a',  10,   0, 10, 0, 0,    0, 0, 0x2C, 0,
                                        0,   0,   0,   0x60, 0xEA, 0x60, 0xEA, 0, 2,  2, 0x4C, 1, 0, 0x3B});
    const struct {
        const char* name;
        std::uint64_t width, height;
    } cases[] = {
        {"wide.png", 20000, 100},
        {"huge.bmp", 30000, 30000},
        {"area.bmp", 15000, 15000},
        {"huge.gif", 60000, 60000},
    };
    for (const auto& c : cases) {
        std::optional<DecodeResult> r;
        EXPECT_TRUE(test::RunsWithoutReserving(256ull << 20, [&] { r = DecodePhoto(dir / c.name); }))
            << c.name;
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->problem().kind, ProblemKind::TooLarge) << c.name;
        EXPECT_FALSE(r->ok()) << c.name;
        EXPECT_EQ(r->problem().width, c.width) << c.name;
        EXPECT_EQ(r->problem().height, c.height) << c.name;
    }
}

TEST(DecodePhoto, LargestAcceptedSideStillDecodes) {
    TempDir dir;
    BitmapPtr edge = test::SolidBitmap(16000, 2, {1, 2, 3});
    test::SaveFile(edge.get(), FIF_PNG, dir / "edge.png");
    DecodeResult r = DecodePhoto(dir / "edge.png");
    ASSERT_EQ(r.problem().kind, ProblemKind::None) << r.problem().reason;
    EXPECT_EQ(FreeImage_GetWidth(r->bitmap.get()), 16000u);
}

TEST(DecodePhoto, FailuresComeWithAReason) {
    TempDir dir;
    test::WriteText(dir / "notes.jpg", "these are not pixels\n");
    test::WriteBytes(dir / "empty.jpg", {});
    std::filesystem::create_directory(dir / "folder.jpg");
    const struct {
        std::string path;
        ProblemKind status;
    } cases[] = {
        {dir / "notes.jpg", ProblemKind::NotAPhoto},          {dir / "empty.jpg", ProblemKind::NotAPhoto},
        {dir / "folder.jpg", ProblemKind::NotAFile},          {dir / "missing.jpg", ProblemKind::NotFound},
        {dir / "notes.jpg/below.jpg", ProblemKind::NotFound},
    };
    for (const auto& c : cases) {
        DecodeResult r = DecodePhoto(c.path);
        EXPECT_EQ(r.problem().kind, c.status) << c.path;
        EXPECT_FALSE(r.ok()) << c.path;
        EXPECT_FALSE(r.problem().reason.empty()) << c.path;
    }
}

// PGM and PPM have codes of their own in FreeImage; they must reach their own
// loader, not the JPEG one. And the size checks take nothing from honest
// files, run-length ones included.
TEST(DecodePhoto, EachRecognisedFormatUsesItsOwnLoader) {
    TempDir dir;
    BitmapPtr colour = test::RedTopBlueBottom(8, 6);
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    BitmapPtr palette(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    const struct {
        const char* name;
        FIBITMAP* bitmap;
        FREE_IMAGE_FORMAT format;
        int flags;
    } cases[] = {
        {"a.pgm", grey.get(), FIF_PGMRAW, PNM_SAVE_RAW},
        {"b.pgm", grey.get(), FIF_PGM, PNM_SAVE_ASCII},
        {"c.ppm", colour.get(), FIF_PPMRAW, PNM_SAVE_RAW},
        {"d.ppm", colour.get(), FIF_PPM, PNM_SAVE_ASCII},
        {"e.tga", colour.get(), FIF_TARGA, 0},
        {"f.tif", colour.get(), FIF_TIFF, 0},
        {"rle.tga", colour.get(), FIF_TARGA, TARGA_SAVE_RLE},
        {"raw.bmp", colour.get(), FIF_BMP, 0},
        {"palette.bmp", palette.get(), FIF_BMP, 0},
        {"palette.gif", palette.get(), FIF_GIF, 0},
    };
    for (const auto& c : cases) {
        test::SaveFile(c.bitmap, c.format, dir / c.name, c.flags);
        DecodeResult r = DecodePhoto(dir / c.name);
        ASSERT_EQ(r.problem().kind, ProblemKind::None) << c.name << ": " << r.problem().reason;
        EXPECT_EQ(FreeImage_GetWidth(r->bitmap.get()), 8u) << c.name;
        EXPECT_EQ(test::BitmapPixel(r->bitmap.get(), 0, 5), test::BitmapPixel(c.bitmap, 0, 5)) << c.name;
    }
}

// Files that lie about their size in ways the first 4 KB do not show, or that claim more pixels
// than their bytes can hold: each is refused before the loader takes any pixel memory.
TEST(DecodePhoto, HeaderChecksCannotBeDodged) {
    TempDir dir;
    const auto bytes = [](std::initializer_list<std::uint8_t> head, std::size_t total, std::uint8_t fill) {
        std::vector<std::uint8_t> b(head);
        b.resize(std::max(total, b.size()), fill);
        return b;
    };
    const auto text = [](const std::string& head, std::size_t total) {
        std::vector<std::uint8_t> b(head.begin(), head.end());
        b.resize(std::max(total, b.size()), 0x55);
        return b;
    };
    // A GIF whose 16000 x 16000 frame follows 5,000 comment blocks.
    std::vector<std::uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0};
    for (int i = 0; i < 5000; ++i)
        gif.insert(gif.end(), {0x21, 0xFE, 1, 'x', 0});
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 0, 2, 2, 0x4C, 1, 0, 0x3B});
    // An ILBM whose bitmap header claiming 20000 x 100 follows 8 KB of another chunk.
    std::vector<std::uint8_t> iff{'F', 'O', 'R', 'M', 0,   0,   0x20, 0x30, 'I',  'L',
                                  'B', 'M', 'A', 'N', 'N', 'O', 0,    0,    0x20, 0};
    iff.resize(iff.size() + 0x2000, ' ');
    iff.insert(iff.end(), {'B', 'M', 'H', 'D', 0, 0, 0, 20, 0x4E, 0x20, 0, 100});
    iff.resize(iff.size() + 16, 0);
    std::vector<std::uint8_t> noHeader{'F', 'O', 'R', 'M', 0, 0, 0, 20, 'I', 'L', 'B', 'M',
                                       'B', 'O', 'D', 'Y', 0, 0, 0, 4,  1,   2,   3,   4};
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ProblemKind kind;
    } cases[] = {
        {"gif.gif", gif, ProblemKind::TooLarge},
        {"late.iff", iff, ProblemKind::TooLarge},
        {"nosize.iff", noHeader, ProblemKind::Damaged},
        // 319 bytes that claim 16000 x 12500 pixels of colour.
        {"lie.ppm", text("P6\n16000 12500\n255\n", 319), ProblemKind::Damaged},
        {"lie.pgm", text("P5\n12000 12000\n255\n", 4000), ProblemKind::Damaged},
        // Targa, uncompressed and run-length, 18 KB for 16000 x 12500.
        {"raw.tga", bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3E, 0xD4, 0x30, 24, 0}, 18000, 0),
         ProblemKind::Damaged},
        {"rle.tga", bytes({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3E, 0xD4, 0x30, 24, 0}, 18000, 0xFF),
         ProblemKind::Damaged},
        {"short.bmp", test::BmpHeaderClaiming(4000, 4000), ProblemKind::Damaged},
        // JPEG-XR, which this build's decoder cannot read: said so, not tried.
        {"photo.jxr", bytes({'I', 'I', 0xBC, 0x01, 8, 0, 0, 0}, 512, 0), ProblemKind::NotAPhoto},
    };
    test::HangGuard guard(60);
    for (const auto& c : cases) {
        test::WriteBytes(dir / c.name, c.bytes);
        std::optional<DecodeResult> r;
        EXPECT_TRUE(test::RunsWithoutReserving(128ull << 20, [&] { r = DecodePhoto(dir / c.name); }))
            << c.name;
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->problem().kind, c.kind) << c.name << ": " << r->problem().reason;
        EXPECT_FALSE(r->ok()) << c.name;
    }
    EXPECT_EQ(DecodePhoto(dir / "photo.jxr").problem().reason,
              "Lumora cannot read photos in the JPEG-XR format.");
}

// The size checks take nothing from honest files: a Sun raster of exactly its pixels opens, and
// the same one row short is refused.
TEST(DecodePhoto, ASunRasterOfExactlyItsPixelsOpens) {
    TempDir dir;
    // FreeImage cannot write Sun rasters: a standard 24-bit 300 x 200 one, by hand.
    std::vector<std::uint8_t> ras{0x59, 0xA6, 0x6A, 0x95, 0, 0, 0x01, 0x2C, 0, 0, 0, 0xC8, 0, 0, 0, 24,
                                  0,    0x02, 0xBF, 0x20, 0, 0, 0,    1,    0, 0, 0, 0,    0, 0, 0, 0};
    ras.resize(ras.size() + 300 * 3 * 200, 0x40);
    test::WriteBytes(dir / "a.ras", ras);
    DecodeResult r = DecodePhoto(dir / "a.ras");
    ASSERT_TRUE(r.ok()) << r.problem().reason;
    ras.resize(ras.size() - 600); // and one row short is a lie
    test::WriteBytes(dir / "short.ras", ras);
    EXPECT_EQ(DecodePhoto(dir / "short.ras").problem().kind, ProblemKind::Damaged);
}

} // namespace
} // namespace lumora
