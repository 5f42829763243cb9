#include "imaging/WorkingImage.h"
#include "TestSupport.h"
#include "imaging/PhotoDecoder.h"

#include <gtest/gtest.h>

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
        test::SaveFile(test::SolidBitmap(12, 8, decoyColour).get(), FIF_PNG, dir / c.decoy);
        test::SaveFile(test::SolidBitmap(12, 8, wanted).get(), FIF_PNG, dir / c.name);

        ReadImageResult read = ReadWorkingImage(dir / c.name);
        ASSERT_TRUE(read.image) << c.name << ": " << read.reason;
        EXPECT_EQ(test::ImagePixel(read.image.get(), 3, 3), wanted) << c.name;

        DecodeResult decoded = DecodePhoto(dir / c.name);
        ASSERT_TRUE(decoded.bitmap) << c.name << ": " << decoded.reason;
        EXPECT_EQ(test::BitmapPixel(decoded.bitmap.get(), 3, 3), wanted) << c.name;
    }
}

TEST(WorkingImage, RefusalsAndFailures) {
    TempDir dir;
    test::SaveFile(test::SolidBitmap(20000, 100, {1, 2, 3}).get(), FIF_PNG, dir / "wide.png");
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
        ReadImageResult r;
        EXPECT_TRUE(test::RunsWithoutReserving(1ull << 30, [&] { r = ReadWorkingImage(c.path); })) << c.path;
        EXPECT_EQ(r.kind, c.status) << c.path << ": " << r.reason;
        EXPECT_FALSE(r.image) << c.path;
        EXPECT_FALSE(r.reason.empty()) << c.path;
    }
}

// Only the first frame of a multi-frame file becomes the working image.
TEST(WorkingImage, ReadsOneFrame) {
    TempDir dir;
    FIMULTIBITMAP* gif = FreeImage_OpenMultiBitmap(FIF_GIF, (dir / "two.gif").c_str(), TRUE, FALSE);
    ASSERT_TRUE(gif);
    for (Rgb colour : {Rgb{255, 0, 0}, Rgb{0, 255, 0}}) {
        BitmapPtr frame(FreeImage_ColorQuantize(test::SolidBitmap(6, 4, colour).get(), FIQ_WUQUANT));
        FreeImage_AppendPage(gif, frame.get());
    }
    FreeImage_CloseMultiBitmap(gif);
    ReadImageResult r = ReadWorkingImage(dir / "two.gif");
    ASSERT_TRUE(r.image) << r.reason;
    EXPECT_EQ(GetNextImageInList(r.image.get()), nullptr);
    EXPECT_EQ(test::ImagePixel(r.image.get(), 0, 0), (Rgb{255, 0, 0}));
}

// The fallback working image: every depth FreeImage decodes becomes the same
// RGB pixels MagickCore would show.
TEST(WorkingImage, FromBitmapOfAnyDepth) {
    BitmapPtr colour = test::RedTopBlueBottom(10, 6);
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    BitmapPtr mono(FreeImage_Threshold(grey.get(), 50));
    BitmapPtr palette(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    BitmapPtr rgb16(FreeImage_ConvertToType(colour.get(), FIT_RGB16));
    BitmapPtr rgba(FreeImage_ConvertTo32Bits(colour.get()));
    for (FIBITMAP* source : {colour.get(), grey.get(), mono.get(), palette.get(), rgb16.get(), rgba.get()}) {
        ASSERT_TRUE(source);
        Problem problem;
        ImagePtr image = ImageFromBitmap(source, problem);
        ASSERT_TRUE(image) << problem.reason;
        EXPECT_EQ(image->columns, 10u);
        EXPECT_EQ(image->rows, 6u);
        for (int y : {0, 5})
            EXPECT_EQ(test::ImagePixel(image.get(), 4, y), test::BitmapPixel(source, 4, y))
                << "bpp " << FreeImage_GetBPP(source) << " row " << y;
    }
    Problem problem;
    EXPECT_FALSE(ImageFromBitmap(nullptr, problem));
    EXPECT_FALSE(problem.reason.empty());
}

} // namespace
} // namespace lumora
