#include "TestSupport.h"
#include "imaging/PhotoSaver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace lumora {
namespace {

using test::Rgb;
using test::TempDir;

TEST(SaveFormat, FromTheLastDotsThreeCharactersInAnyCase) {
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
    } cases[] = {
        {"x.bmp", FIF_BMP},     {"x.BMP", FIF_BMP},    {"x.Bmp", FIF_BMP},
        {"x.tif", FIF_TIFF},    {"x.tiff", FIF_TIFF},  {"x.TIFF", FIF_TIFF},
        {"x.png", FIF_PNG},     {"x.Png", FIF_PNG},    {"x.pngx", FIF_PNG},
        {"x.jpg", FIF_JPEG},    {"x.jpeg", FIF_JPEG},  {"x.JPG", FIF_JPEG},
        {"a.b.png", FIF_PNG},   {"a.png.bmp", FIF_BMP}, {"a.bmp.jpg", FIF_JPEG},
        {"noext", FIF_JPEG},    {"x.bm", FIF_JPEG},    {"x.", FIF_JPEG},
        {"dir.png/photo", FIF_JPEG}, {"/a.bmp/b.png", FIF_PNG}, {"", FIF_JPEG},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveFormatForName(c.name), c.format) << c.name;
}

TEST(SaveFormat, NamesWithoutExtensionGetJpg) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"photo", "photo.jpg"},           {"photo.png", "photo.png"},
        {"/tmp/a.b/photo", "/tmp/a.b/photo.jpg"}, {"/tmp/ab/photo.tif", "/tmp/ab/photo.tif"},
        {"photo.", "photo."},             {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithDefaultExtension(c.name), c.expected) << c.name;
}

// Each format gets a bitmap it can store, converted to 24 bits when needed;
// the file is read back to check its format, depth and pixels.
TEST(SaveBitmap, ConvertsDepthsTheFormatCannotStore) {
    TempDir dir;
    BitmapPtr colour = test::RedTopBlueBottom(16, 10);
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    BitmapPtr mono(FreeImage_Threshold(grey.get(), 50));
    BitmapPtr palette(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    BitmapPtr rgb16(FreeImage_ConvertToType(colour.get(), FIT_RGB16));
    BitmapPtr rgba(FreeImage_ConvertTo32Bits(colour.get()));
    const struct {
        const char* name;
        FIBITMAP* bitmap;
        FREE_IMAGE_FORMAT format;
        unsigned bpp; // as read back
    } cases[] = {
        {"c.jpg", colour.get(), FIF_JPEG, 24},  {"g.jpg", grey.get(), FIF_JPEG, 8},
        {"m.jpg", mono.get(), FIF_JPEG, 24},    {"p.jpg", palette.get(), FIF_JPEG, 24},
        {"w.jpg", rgb16.get(), FIF_JPEG, 24},   {"a.jpg", rgba.get(), FIF_JPEG, 24},
        {"w.bmp", rgb16.get(), FIF_BMP, 24},    {"m.bmp", mono.get(), FIF_BMP, 1},
        {"p.png", palette.get(), FIF_PNG, 8},   {"w.png", rgb16.get(), FIF_PNG, 48},
        {"w.tif", rgb16.get(), FIF_TIFF, 48},   {"a.tif", rgba.get(), FIF_TIFF, 32},
    };
    for (const auto& c : cases) {
        std::string reason;
        ASSERT_TRUE(SaveBitmap(c.bitmap, c.format, dir / c.name, reason)) << c.name << ": " << reason;
        EXPECT_EQ(FreeImage_GetFileType((dir / c.name).c_str(), 0), c.format) << c.name;
        BitmapPtr back(FreeImage_Load(c.format, (dir / c.name).c_str(), 0));
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(FreeImage_GetBPP(back.get()), c.bpp) << c.name;
        const bool lossy = c.format == FIF_JPEG;
        for (int y : {0, 9}) {
            const Rgb want = test::BitmapPixel(c.bitmap, 8, y), got = test::BitmapPixel(back.get(), 8, y);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], want[i], lossy ? 12 : 0) << c.name << " row " << y;
        }
    }
}

TEST(SaveBitmap, FailedWritesAreReportedAndLeaveNoDebris) {
    TempDir dir;
    BitmapPtr colour = test::RedTopBlueBottom(8, 8);
    test::WriteText(dir / "plain.txt", "x");
    std::filesystem::create_directory(dir / "taken.jpg");
    const std::string cases[] = {
        dir / "plain.txt/below.jpg",      // a path under a file
        dir / "missing/photo.jpg",        // a folder that does not exist
        dir / "taken.jpg",                // a folder in the way
        "/proc/lumora-save-test.jpg",     // a file system that takes no new files
        "/proc/version",                  // an existing file that cannot be replaced
        "/dev/full",                      // a full device
    };
    for (const std::string& path : cases) {
        std::string reason;
        EXPECT_FALSE(SaveBitmap(colour.get(), FIF_JPEG, path, reason)) << path;
        EXPECT_FALSE(reason.empty()) << path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.jpg"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u); // no temporary file left behind
    std::string reason;
    EXPECT_FALSE(SaveBitmap(nullptr, FIF_JPEG, dir / "none.jpg", reason));
}

TEST(SaveBitmap, ReplacesAnExistingFileKeepingItsModeAndLinks) {
    TempDir dir;
    test::WriteText(dir / "old.png", "old contents");
    chmod((dir / "old.png").c_str(), 0640);
    std::filesystem::create_symlink(dir / "old.png", dir / "link.png");
    BitmapPtr colour = test::SolidBitmap(4, 4, {0, 128, 0});
    std::string reason;
    ASSERT_TRUE(SaveBitmap(colour.get(), FIF_PNG, dir / "link.png", reason)) << reason;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
    EXPECT_EQ(FreeImage_GetFileType((dir / "old.png").c_str(), 0), FIF_PNG);
    struct stat info {};
    ASSERT_EQ(stat((dir / "old.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

} // namespace
} // namespace lumora
