#include "DocFixture.h"
#include "TestSupport.h"
#include "document/CLumoraDoc.h"
#include "imaging/MagickOps.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumora {
namespace {

using test::Rgb;
using test::TempDir;

class DocSaveTest : public test::DocFixture {
protected:
};

TEST_F(DocSaveTest, FormatFollowsTheChosenName) {
    test::SaveFile(test::RedTopBlueBottom(32, 24).get(), FIF_PNG, dir / "a.png");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.png"));
    const struct {
        const char* chosen;
        const char* written; // the file that must exist afterwards
        FREE_IMAGE_FORMAT format;
    } cases[] = {
        {"x.BMP", "x.BMP", FIF_BMP},       {"a.b.png", "a.b.png", FIF_PNG},
        {"a.png.bmp", "a.png.bmp", FIF_BMP}, {"y.tiff", "y.tiff", FIF_TIFF},
        {"z.jpeg", "z.jpeg", FIF_JPEG},    {"plain", "plain.jpg", FIF_JPEG},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(doc.SavePhoto(c.chosen, dir / c.chosen)) << c.chosen;
        EXPECT_EQ(FreeImage_GetFileType((dir / c.written).c_str(), 0), c.format) << c.chosen;
        BitmapPtr back(FreeImage_Load(c.format, (dir / c.written).c_str(), 0));
        ASSERT_TRUE(back) << c.chosen;
        const Rgb top = test::BitmapPixel(back.get(), 3, 2), bottom = test::BitmapPixel(back.get(), 3, 20);
        EXPECT_GT(top[0], 240) << c.chosen;
        EXPECT_GT(bottom[2], 240) << c.chosen;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "plain"));
    EXPECT_TRUE(sink.messages.empty());
}

// A 1-bit photo saved as JPEG is written at 24 bits; the document keeps its own.
TEST_F(DocSaveTest, DepthConvertedForTheSaveOnly) {
    BitmapPtr grey(FreeImage_ConvertToGreyscale(test::RedTopBlueBottom(32, 24).get()));
    BitmapPtr mono(FreeImage_Threshold(grey.get(), 50));
    test::SaveFile(mono.get(), FIF_BMP, dir / "mono.bmp");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "mono.bmp"));
    FIBITMAP* shown = doc.m_pBitmap.get();
    ASSERT_TRUE(doc.SavePhoto("mono.jpg", dir / "mono.jpg"));
    BitmapPtr back(FreeImage_Load(FIF_JPEG, (dir / "mono.jpg").c_str(), 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(FreeImage_GetBPP(back.get()), 24u);
    EXPECT_EQ(doc.m_pBitmap.get(), shown);
    EXPECT_EQ(FreeImage_GetBPP(doc.m_pBitmap.get()), 1u);
}

TEST_F(DocSaveTest, FailedSaveIsReportedAndChangesNothing) {
    test::SaveFile(test::RedTopBlueBottom(32, 24).get(), FIF_PNG, dir / "a.png");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.png"));
    ASSERT_TRUE(doc.PrepareImages());
    FIBITMAP* bitmap = doc.m_pBitmap.get();
    const Image* image = doc.m_pImage.get();
    for (const std::string& path : {dir / "a.png/out.jpg", std::string("/proc/lumora.jpg"), std::string("/sys/lumora.jpg")}) {
        sink.messages.clear();
        EXPECT_FALSE(doc.SavePhoto(path.substr(path.rfind('/') + 1), path)) << path;
        ASSERT_EQ(sink.messages.size(), 1u) << path;
        EXPECT_NE(sink.messages[0].text.find(path + " could not be saved."), std::string::npos);
        EXPECT_EQ(sink.messages[0].caption, "Lumora");
        EXPECT_EQ(doc.m_pBitmap.get(), bitmap);
        EXPECT_EQ(doc.m_pImage.get(), image);
    }
    EXPECT_EQ(FreeImage_GetFileType((dir / "a.png").c_str(), 0), FIF_PNG);
}

// Names MagickCore would parse, and bytes that are not UTF-8: open, prepare
// and save all touch exactly the named file.
TEST_F(DocSaveTest, FileNamesAreData) {
    const struct {
        std::string name, decoy;
    } cases[] = {
        {"a[1].jpg", "a.jpg"}, {"png:b.jpg", "b.jpg"}, {"@c.jpg", "c.jpg"},
        {"100%.jpg", "100.jpg"}, {"\xff\xfe.jpg", "x.jpg"},
    };
    for (const auto& c : cases) {
        test::SaveFile(test::SolidBitmap(16, 12, {0, 0, 250}).get(), FIF_JPEG, dir / c.decoy);
        test::SaveFile(test::SolidBitmap(16, 12, {250, 0, 0}).get(), FIF_JPEG, dir / c.name);
        ASSERT_TRUE(doc.OnOpenDocument(dir / c.name)) << c.name;
        ASSERT_TRUE(doc.m_pBitmap) << c.name;
        EXPECT_EQ(doc.m_strFolderFiles[std::size_t(doc.m_nCurrent)], dir / c.name);
        ASSERT_TRUE(doc.PrepareImages()) << c.name;
        EXPECT_GT(test::ImagePixel(doc.m_pImage.get(), 4, 4)[0], 240) << c.name;
        const std::string saved = "saved-" + c.name;
        ASSERT_TRUE(doc.SavePhoto(saved, dir / saved)) << c.name;
        EXPECT_EQ(FreeImage_GetFileType((dir / saved).c_str(), 0), FIF_JPEG) << c.name;
    }
    EXPECT_TRUE(sink.messages.empty());
}

// The cycle the leak check runs: open, prepare, edit both ways, save.
TEST_F(DocSaveTest, OpenEditSaveCycle) {
    test::SaveFile(test::RedTopBlueBottom(64, 48).get(), FIF_JPEG, dir / "a.jpg");
    test::WriteText(dir / "b.jpg", "not a photo");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
        ASSERT_TRUE(doc.PrepareImages());
        ASSERT_TRUE(doc.EditReplacing([](const Image* i, std::string& r) { return ops::Rotate(i, 90, r); }));
        ASSERT_TRUE(doc.EditInPlace([](Image* i, std::string& r) { return ops::Negate(i, false, r); }));
        const RectangleInfo tooWide{15000, 0, 0, 0};
        EXPECT_FALSE(doc.EditReplacing([&](const Image* i, std::string& r) { return ops::Border(i, tooWide, r); }));
        ASSERT_TRUE(doc.SavePhoto("out.png", dir / "out.png"));
        ASSERT_TRUE(doc.SavePhoto("out.tif", dir / "out.tif"));
        EXPECT_FALSE(doc.SavePhoto("x.jpg", dir / "a.jpg/x.jpg"));
        EXPECT_FALSE(doc.OnOpenDocument(dir / "b.jpg"));
        EXPECT_TRUE(doc.m_pBitmap);
    }
}

} // namespace
} // namespace lumora
