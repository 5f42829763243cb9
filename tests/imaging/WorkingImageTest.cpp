/*
 * Checks that a photo file or a decoded FreeImage bitmap turns into the right MagickCore image, or
 * into a problem with a kind and a reason. Each test builds its own input, in memory or in a
 * temporary folder that goes away with the test, then compares single pixels or the result's
 * status. ReadWorkingImage is driven from file paths, with DecodePhoto beside it where file names
 * matter, while ImageFromBitmap is fed bitmaps directly. Pixels are compared exactly, except where
 * values change number range and one step of rounding is allowed.
 */
#include "decoding/WorkingImage.h"
#include "TestSupport.h"
#include "decoding/PhotoDecoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <filesystem>

namespace lumora {
namespace {

using test::Rgb;
using test::TempDir;

// Names that MagickCore's name parser would read as a frame, a format prefix,
// a list file or a pattern, and bytes that are not UTF-8. Beside each lies the
// file the parser would pick instead, in another colour.
TEST(WorkingImage, FileNamesAreData) {
    TempDir dir;
    const struct {
        std::string name, decoy;
    } cases[] = {
        {"a[1].jpg", "a.jpg"},   {"png:b.jpg", "b.jpg"}, {"@c.jpg", "c.jpg"},
        {"100%.jpg", "100.jpg"}, {"d.jpg[0]", "d.jpg"},  {"\xff\xfe-\xe9.jpg", "x.jpg"},
    };
    const Rgb wanted{250, 10, 10}, decoyColour{10, 10, 250};
    for (const auto& c : cases) {
        // Both files hold PNG data whatever their names say, so the readers must go by content,
        // and the lossless format allows an exact comparison. Blue in a result means the decoy was
        // opened.
        test::SaveFile(test::SolidBitmap(12, 8, decoyColour).get(), FIF_PNG, dir / c.decoy);
        test::SaveFile(test::SolidBitmap(12, 8, wanted).get(), FIF_PNG, dir / c.name);

        ReadImageResult read = ReadWorkingImage(dir / c.name);
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.problem().reason;
        EXPECT_EQ(test::ImagePixel(read->image.get(), 3, 3), wanted) << c.name;

        DecodeResult decoded = DecodePhoto(dir / c.name);
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.problem().reason;
        EXPECT_EQ(test::BitmapPixel(decoded->bitmap.get(), 3, 3), wanted) << c.name;
    }
}

TEST(WorkingImage, RefusalsAndFailures) {
    TempDir dir;
    // 20000 x 100 is just 2 million pixels, yet TooLarge is expected: one long side is enough for
    // a refusal.
    test::SaveFile(test::SolidBitmap(20000, 100, {1, 2, 3}).get(), FIF_PNG, dir / "wide.png");
    // The header claims 30000 x 30000 pixels of three bytes, 2.7 GB, in a file of 118 bytes. That
    // is far above the 1 GiB bound used below, so a reader that reserved room for the claimed size
    // would fail the test.
    test::WriteBytes(dir / "huge.bmp", test::BmpHeaderClaiming(30000, 30000));
    test::WriteText(dir / "notes.jpg", "plain words\n");
    test::WriteBytes(dir / "empty.jpg", {});
    std::filesystem::create_directory(dir / "folder.jpg");
    const struct {
        std::string path;
        ProblemKind status;
    } cases[] = {
        {dir / "wide.png", ProblemKind::TooLarge},
        // The header is checked before the file is read.
        {dir / "huge.bmp", ProblemKind::TooLarge},
        {dir / "notes.jpg", ProblemKind::NotAPhoto},
        {dir / "empty.jpg", ProblemKind::NotAPhoto},
        {dir / "folder.jpg", ProblemKind::NotAFile},
        {dir / "missing.jpg", ProblemKind::NotFound},
    };
    for (const auto& c : cases) {
        // Stays empty until the lambda has run, so the ASSERT below catches a call that never took
        // place.
        std::optional<ReadImageResult> r;
        EXPECT_TRUE(test::RunsWithoutReserving(1ull << 30, [&] { r = ReadWorkingImage(c.path); })) << c.path;
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->problem().kind, c.status) << c.path << ": " << r->problem().reason;
        EXPECT_FALSE(r->ok()) << c.path;
        EXPECT_FALSE(r->problem().reason.empty()) << c.path;
    }
}

// Only the first frame of a multi-frame file becomes the working image.
TEST(WorkingImage, ReadsOneFrame) {
    TempDir dir;
    FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, (dir / "two.gif").c_str(), TRUE, FALSE);
    ASSERT_TRUE(gif);
    for (Rgb colour : {Rgb{255, 0, 0}, Rgb{0, 255, 0}}) {
        // GIF holds at most 8 bits per pixel, so each 24-bit frame needs a palette before it can
        // be appended.
        BitmapPtr frame(FreeImage_ColorQuantize(test::SolidBitmap(6, 4, colour).get(), FIQ_WUQUANT));
        FreeImage_AppendPage(gif, frame.get());
    }
    // FreeImage writes the file on closing, so this has to come before the read.
    FreeImage_CloseMultiBitmap(gif);
    ReadImageResult r = ReadWorkingImage(dir / "two.gif");
    ASSERT_TRUE(r.ok()) << r.problem().reason;
    EXPECT_EQ(GetNextImageInList(r->image.get()), nullptr);
    // Red was appended first; green here would mean a later frame was taken.
    EXPECT_EQ(test::ImagePixel(r->image.get(), 0, 0), (Rgb{255, 0, 0}));
}

// The fallback working image: every depth FreeImage decodes becomes the same
// RGB pixels MagickCore would show.
TEST(WorkingImage, FromBitmapOfAnyDepth) {
    BitmapPtr colour = test::RedTopBlueBottom(10, 6);
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    // Pure red greys to a value above 50 and pure blue to one below it, so the two halves still
    // differ at 1 bit per pixel.
    BitmapPtr mono(FreeImage_Threshold(grey.get(), 50));
    BitmapPtr palette(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    BitmapPtr rgba(FreeImage_ConvertTo32Bits(colour.get()));
    for (FIBITMAP* source : {colour.get(), grey.get(), mono.get(), palette.get(), rgba.get()}) {
        ASSERT_TRUE(source);
        Problem problem;
        ImagePtr image = ImageFromBitmap(source, problem);
        ASSERT_TRUE(image) << problem.reason;
        EXPECT_EQ(image->columns, 10u);
        EXPECT_EQ(image->rows, 6u);
        // One row from each half: FreeImage stores rows bottom-up, and an image built upside down
        // would swap the two colours.
        for (int y : {0, 5})
            EXPECT_EQ(test::ImagePixel(image.get(), 4, y), test::BitmapPixel(source, 4, y))
                << "bpp " << FreeImage_GetBPP(source) << " row " << y;
    }
    // A null bitmap is an ordinary failure, with no image and a reason given.
    Problem problem;
    EXPECT_FALSE(ImageFromBitmap(nullptr, problem));
    EXPECT_FALSE(problem.reason.empty());
}

// What the display bitmap holds beyond 8-bit RGB stays in the working image made from it: every
// 16-bit value as it is, alpha, and floating point on the sRGB curve at 16 bits.
TEST(WorkingImage, FromBitmapKeepsDepthAndAlpha) {
    constexpr unsigned kWidth = 4, kHeight = 3;
    struct Case {
        const char* name;
        FREE_IMAGE_TYPE type;
        unsigned bpp;
        std::function<void(BYTE* pixel, unsigned x)> fill;
        unsigned depth;
        bool matte;
        // The initialisers below run blue, green, red, opacity. Opacity is the reverse of alpha,
        // so 0 is opaque and an alpha of 20000 is expected as 65535 - 20000.
        PixelPacket expected; // at x = 1
    };
    const auto words = [](BYTE* p) { return reinterpret_cast<WORD*>(p); };
    const auto floats = [](BYTE* p) { return reinterpret_cast<float*>(p); };
    // The 16-bit and float colour types store red first, unlike 8-bit pixels, which need the
    // FI_RGBA indexes. An 8-bit value widens by 257, so that 255 becomes 65535 and alpha 60
    // becomes 15420. Floats outside 0 to 1 are expected to clamp: 2.0 gives 65535 and -1.0 gives
    // 0.
    const Case cases[] = {
        {"RGB16", FIT_RGB16, 48, [&](BYTE* p, unsigned x) { words(p)[0] = 1000 + x, words(p)[1] = 40000, words(p)[2] = 65535; },
         16, false, {65535, 40000, 1001, 0}},
        {"RGBA16", FIT_RGBA16, 64,
         [&](BYTE* p, unsigned x) { words(p)[0] = 7, words(p)[1] = 8, words(p)[2] = 9, words(p)[3] = x * 20000; },
         16, true, {9, 8, 7, 65535 - 20000}},
        {"grey 16", FIT_UINT16, 16, [&](BYTE* p, unsigned x) { words(p)[0] = 300 * x; }, 16, false, {300, 300, 300, 0}},
        {"RGBA 8", FIT_BITMAP, 32,
         [](BYTE* p, unsigned x) { p[FI_RGBA_RED] = 255, p[FI_RGBA_GREEN] = 0, p[FI_RGBA_BLUE] = 0, p[FI_RGBA_ALPHA] = BYTE(x * 60); },
         8, true, {0, 0, 65535, 65535 - 60 * 257}},
        // Linear 0.5 is 0.735 on the sRGB curve; alpha stays linear.
        {"RGBAF", FIT_RGBAF, 128,
         [&](BYTE* p, unsigned) { floats(p)[0] = 0.5f, floats(p)[1] = 2.0f, floats(p)[2] = -1.0f, floats(p)[3] = 0.25f; },
         16, true, {0, 65535, 48192, 65535 - 16384}},
        {"grey float", FIT_FLOAT, 32, [&](BYTE* p, unsigned) { floats(p)[0] = 1.0f; }, 16, false, {65535, 65535, 65535, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapPtr bitmap(FreeImage_AllocateT(c.type, kWidth, kHeight, int(c.bpp)));
        ASSERT_TRUE(bitmap);
        // All rows are filled alike, so their bottom-up order plays no part here. A pixel starts x
        // * bpp / 8 bytes into its row, which is byte 6 for x = 1 at 48 bits.
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x)
                c.fill(FreeImage_GetScanLine(bitmap.get(), int(y)) + x * c.bpp / 8, x);
        Problem problem;
        ImagePtr image = ImageFromBitmap(bitmap.get(), problem);
        ASSERT_TRUE(image) << problem.reason;
        EXPECT_EQ(image->depth, c.depth);
        EXPECT_EQ(image->matte != MagickFalse, c.matte);
        ExceptionInfo* error = AcquireExceptionInfo();
        const PixelPacket* p = GetVirtualPixels(image.get(), 1, 1, 1, 1, error);
        // Released before the ASSERT, which may leave the test early. The pixels belong to the
        // image, so p stays valid.
        DestroyExceptionInfo(error);
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->red, c.expected.red, 1);
        EXPECT_NEAR(p->green, c.expected.green, 1);
        EXPECT_NEAR(p->blue, c.expected.blue, 1);
        // Without matte the opacity field carries no meaning, so it is left unchecked.
        if (c.matte) {
            EXPECT_NEAR(p->opacity, c.expected.opacity, 1);
        }
    }
}

} // namespace
} // namespace lumora
