#include "TestSupport.h"
#include "imaging/PhotoDecoder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumora {
namespace {

using test::TempDir;

// Files whose headers claim a size we refuse: each is turned away from its
// header alone, before any pixel memory is taken.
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
        DecodeResult r;
        EXPECT_TRUE(test::RunsWithoutReserving(256ull << 20, [&] { r = DecodePhoto(dir / c.name); }))
            << c.name;
        EXPECT_EQ(r.kind, ProblemKind::TooLarge) << c.name;
        EXPECT_FALSE(r.bitmap) << c.name;
        EXPECT_EQ(r.width, c.width) << c.name;
        EXPECT_EQ(r.height, c.height) << c.name;
    }
}

TEST(DecodePhoto, LargestAcceptedSideStillDecodes) {
    TempDir dir;
    BitmapPtr edge = test::SolidBitmap(16000, 2, {1, 2, 3});
    test::SaveFile(edge.get(), FIF_PNG, dir / "edge.png");
    DecodeResult r = DecodePhoto(dir / "edge.png");
    ASSERT_EQ(r.kind, ProblemKind::None) << r.reason;
    EXPECT_EQ(FreeImage_GetWidth(r.bitmap.get()), 16000u);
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
        EXPECT_EQ(r.kind, c.status) << c.path;
        EXPECT_FALSE(r.bitmap) << c.path;
        EXPECT_FALSE(r.reason.empty()) << c.path;
    }
}

// PGM and PPM have codes of their own in FreeImage; they must reach their own
// loader, not the JPEG one.
TEST(DecodePhoto, EachRecognisedFormatUsesItsOwnLoader) {
    TempDir dir;
    BitmapPtr colour = test::RedTopBlueBottom(8, 6);
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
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
    };
    for (const auto& c : cases) {
        test::SaveFile(c.bitmap, c.format, dir / c.name, c.flags);
        DecodeResult r = DecodePhoto(dir / c.name);
        ASSERT_EQ(r.kind, ProblemKind::None) << c.name << ": " << r.reason;
        EXPECT_EQ(FreeImage_GetWidth(r.bitmap.get()), 8u) << c.name;
        EXPECT_EQ(test::BitmapPixel(r.bitmap.get(), 0, 5), test::BitmapPixel(c.bitmap, 0, 5)) << c.name;
    }
}

} // namespace
} // namespace lumora
