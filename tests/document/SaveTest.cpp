/*
 * Exercises saving from the document end to end: source photos are written into the fixture's
 * folder, one is opened, sometimes edited, then saved under a chosen name. The results are checked
 * in three places: the file on disk, decoded again without the document; the document's own
 * bitmap, which a save must leave alone; and the messages gathered in `sink`. The document and the
 * sink live as long as one test, so loops reuse them, and a check on the message count covers all
 * that went before it unless the sink is cleared.
 */
#include "DocFixture.h"
#include "TestSupport.h"
#include "document/CLumoraDoc.h"
#include "imaging/JpegEncoding.h"
#include "imaging/MagickOps.h"
#include "decoding/PhotoDecoder.h"
#include "decoding/WorkingImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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
        {"x.BMP", "x.BMP", FIF_BMP},    {"a.b.png", "a.b.png", FIF_PNG}, {"a.png.bmp", "a.png.bmp", FIF_BMP},
        {"y.tiff", "y.tiff", FIF_TIFF}, {"z.jpeg", "z.jpeg", FIF_JPEG},  {"plain", "plain.jpg", FIF_JPEG},
    };
    // One open document serves all the names, so a save must not disturb the next. The last
    // extension decides, in either case: "a.png.bmp" becomes a BMP. A name with none gets ".jpg"
    // added.
    for (const auto& c : cases) {
        ASSERT_TRUE(doc.SavePhoto(c.chosen, dir / c.chosen)) << c.chosen;
        EXPECT_EQ(FreeImage_GetFileType((dir / c.written).c_str(), 0), c.format) << c.chosen;
        BitmapPtr back(FreeImage_Load(c.format, (dir / c.written).c_str(), 0));
        ASSERT_TRUE(back) << c.chosen;
        // Rows count from the top: of 24, row 2 lies in the red half and row 20 in the blue. This
        // catches a file written upside down, and 240 instead of 255 leaves room for JPEG loss.
        const Rgb top = test::BitmapPixel(back.get(), 3, 2), bottom = test::BitmapPixel(back.get(), 3, 20);
        EXPECT_GT(top[0], 240) << c.chosen;
        EXPECT_GT(bottom[2], 240) << c.chosen;
    }
    // The extension is added before anything is written, so no file may remain under the bare
    // name.
    EXPECT_FALSE(std::filesystem::exists(dir / "plain"));
    EXPECT_TRUE(sink.messages.empty());
}

// A 1-bit photo saved as JPEG is written at 24 bits; the document keeps its own.
TEST_F(DocSaveTest, DepthConvertedForTheSaveOnly) {
    BitmapPtr grey(FreeImage_ConvertToGreyscale(test::RedTopBlueBottom(32, 24).get()));
    BitmapPtr mono(FreeImage_Threshold(grey.get(), 50));
    test::SaveFile(mono.get(), FIF_BMP, dir / "mono.bmp");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "mono.bmp"));
    // The pointer is kept to show that the save converted a copy: the same bitmap, still at 1 bit,
    // must be there afterwards.
    FIBITMAP* shown = doc.Bitmap();
    ASSERT_TRUE(doc.SavePhoto("mono.jpg", dir / "mono.jpg"));
    BitmapPtr back(FreeImage_Load(FIF_JPEG, (dir / "mono.jpg").c_str(), 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(FreeImage_GetBPP(back.get()), 24u);
    EXPECT_EQ(doc.Bitmap(), shown);
    EXPECT_EQ(FreeImage_GetBPP(doc.Bitmap()), 1u);
}

TEST_F(DocSaveTest, FailedSaveIsReportedAndChangesNothing) {
    test::SaveFile(test::RedTopBlueBottom(32, 24).get(), FIF_PNG, dir / "a.png");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.png"));
    // Makes the working image exist before the failures, so that both representations can be
    // compared by pointer after them.
    ASSERT_TRUE(doc.PrepareImages());
    FIBITMAP* bitmap = doc.Bitmap();
    const Image* image = doc.WorkingImage();
    // The first path uses a regular file as a folder; the other two lie in kernel file systems
    // where no ordinary file can be created, even by root.
    for (const std::string& path :
         {dir / "a.png/out.jpg", std::string("/proc/lumora.jpg"), std::string("/sys/lumora.jpg")}) {
        // Without this the count of exactly one message would hold for the first path only.
        sink.messages.clear();
        EXPECT_FALSE(doc.SavePhoto(path.substr(path.rfind('/') + 1), path)) << path;
        ASSERT_EQ(sink.messages.size(), 1u) << path;
        EXPECT_NE(sink.messages[0].text.find(path + " could not be saved."), std::string::npos);
        EXPECT_EQ(sink.messages[0].caption, "Lumora");
        EXPECT_EQ(doc.Bitmap(), bitmap);
        EXPECT_EQ(doc.WorkingImage(), image);
    }
    // The first path ran through a.png itself, so the opened photo must still be intact on disk.
    EXPECT_EQ(FreeImage_GetFileType((dir / "a.png").c_str(), 0), FIF_PNG);
}

// Names MagickCore would parse, and bytes that are not UTF-8: open, prepare
// and save all touch exactly the named file.
TEST_F(DocSaveTest, FileNamesAreData) {
    const struct {
        std::string name, decoy;
    } cases[] = {
        {"a[1].jpg", "a.jpg"},   {"png:b.jpg", "b.jpg"},    {"@c.jpg", "c.jpg"},
        {"100%.jpg", "100.jpg"}, {"\xff\xfe.jpg", "x.jpg"},
    };
    for (const auto& c : cases) {
        // The decoy is blue and the named file red, so the red value of the working image tells
        // which of the two was read. A mere check that the open succeeded would pass with either.
        test::SaveFile(test::SolidBitmap(16, 12, {0, 0, 250}).get(), FIF_JPEG, dir / c.decoy);
        test::SaveFile(test::SolidBitmap(16, 12, {250, 0, 0}).get(), FIF_JPEG, dir / c.name);
        ASSERT_TRUE(doc.OnOpenDocument(dir / c.name)) << c.name;
        ASSERT_TRUE(doc.Bitmap()) << c.name;
        // Compares whole paths as bytes, so a name that was re-encoded on its way through the
        // folder list would not match.
        EXPECT_EQ(doc.FolderFiles()[std::size_t(doc.Current())], dir / c.name);
        ASSERT_TRUE(doc.PrepareImages()) << c.name;
        EXPECT_GT(test::ImagePixel(doc.WorkingImage(), 4, 4)[0], 240) << c.name;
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
    // The second round opens over a document that has been edited and has been through a failed
    // save and a failed open, so what those leave behind gets replaced as well.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
        ASSERT_TRUE(doc.PrepareImages());
        ASSERT_TRUE(doc.EditReplacing([](const Image* i, Problem& r) { return ops::Rotate(i, 90, r); }));
        ASSERT_TRUE(doc.EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); }));
        const RectangleInfo tooWide{15000, 0, 0, 0};
        // A refused edit comes between good ones and the saves, which must still succeed with the
        // image that was there before.
        EXPECT_FALSE(
            doc.EditReplacing([&](const Image* i, Problem& r) { return ops::Border(i, tooWide, r); }));
        ASSERT_TRUE(doc.SavePhoto("out.png", dir / "out.png"));
        ASSERT_TRUE(doc.SavePhoto("out.tif", dir / "out.tif"));
        EXPECT_FALSE(doc.SavePhoto("x.jpg", dir / "a.jpg/x.jpg"));
        EXPECT_FALSE(doc.OnOpenDocument(dir / "b.jpg"));
        // The failed open of b.jpg leaves a photo in the document instead of emptying it.
        EXPECT_TRUE(doc.Bitmap());
    }
}

// A camera photo held sideways is shown upright; saved (as it was opened, after an edit that keeps
// its size, and after a turn) and opened again, it must show exactly as it did on screen: the file
// may not carry the old orientation, thumbnail or dimensions beside the upright pixels.
TEST_F(DocSaveTest, ASavedCameraPhotoShowsAsItDidOnScreen) {
    BitmapPtr sensor = test::MakeBitmap(48, 24, [](int x, int y) {
        return Rgb{x < 24 ? 230 : 20, y < 12 ? 230 : 20, 60}; // four quadrants, no symmetry
    });
    const struct {
        const char* step;
        std::function<bool(CLumoraDoc&)> edit;
    } steps[] = {
        {"as opened", [](CLumoraDoc&) { return true; }},
        {"negated",
         [](CLumoraDoc& d) {
             return d.EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); });
         }},
        {"turned",
         [](CLumoraDoc& d) {
             return d.EditReplacing([](const Image* i, Problem& r) { return ops::Rotate(i, 90, r); });
         }},
    };
    // In EXIF, 3 is a half turn and 6 and 8 are quarter turns. With 6 or 8 the 48 x 24 sensor
    // image is shown as 24 x 48, so stale dimensions would disagree with the pixels.
    for (int orientation : {3, 6, 8}) {
        for (bool bigEndian : {false, true}) {
            const std::string camera = dir / ("camera" + std::to_string(orientation) + ".jpg");
            test::WriteJpegWithExif(camera, sensor.get(),
                                    test::ExifBlock(orientation, true, 48, 24, bigEndian));
            for (const auto& step : steps) {
                SCOPED_TRACE(std::to_string(orientation) + (bigEndian ? " MM " : " II ") + step.step);
                // Opened afresh for each step, so that the edits do not add up.
                ASSERT_TRUE(doc.OnOpenDocument(camera));
                ASSERT_TRUE(step.edit(doc));
                // Fetched after the edit, because an edit may change the bitmap and a turn changes
                // its size.
                FIBITMAP* screen = doc.Bitmap();
                const unsigned w = FreeImage_GetWidth(screen), h = FreeImage_GetHeight(screen);
                ASSERT_TRUE(doc.SavePhoto("saved.jpg", dir / "saved.jpg"));
                DecodeResult again = DecodePhoto(dir / "saved.jpg");
                ASSERT_TRUE(again.ok()) << again.problem().reason;
                ASSERT_EQ(FreeImage_GetWidth(again->bitmap.get()), w);
                ASSERT_EQ(FreeImage_GetHeight(again->bitmap.get()), h);
                // Samples both sides of each quadrant border: a side of 48 gives 2, 14, 26, 38 and
                // one of 24 gives 2, 8, 14, 20. The tolerance of 40 absorbs JPEG loss yet is far
                // below the 210 between quadrants. The step is at least 1, or a side under 4 would
                // loop forever.
                for (unsigned y = 2; y < h; y += std::max(1u, h / 4))
                    for (unsigned x = 2; x < w; x += std::max(1u, w / 4))
                        for (int c = 0; c < 3; ++c)
                            EXPECT_NEAR(test::BitmapPixel(again->bitmap.get(), int(x), int(y))[c],
                                        test::BitmapPixel(screen, int(x), int(y))[c], 40)
                                << x << "," << y;
                // MagickCore, as other viewers, sees no turn left to make.
                ReadImageResult read = ReadWorkingImage(dir / "saved.jpg");
                ASSERT_TRUE(read.ok()) << read.problem().reason;
                // The width reveals a leftover quarter turn; a half turn keeps it, and is caught
                // by the pixels compared above.
                EXPECT_EQ(read->image->columns, w);
            }
        }
    }
    EXPECT_TRUE(sink.messages.empty());
}

// A JPEG is saved at the quality and chroma subsampling of the JPEG it came from (also one reached
// by Next Photo), and at 90 when it came from another format.
TEST_F(DocSaveTest, AJpegKeepsItsQuality) {
    BitmapPtr texture = test::MakeBitmap(96, 64, [](int x, int y) {
        return Rgb{(x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (x * y) % 256};
    });
    // The flags carry the quality in their low bits and the subsampling as a separate bit. The two
    // JPEGs differ in both, and neither uses 90, so a default or a value left from the other photo
    // shows.
    test::SaveFile(texture.get(), FIF_JPEG, dir / "a.jpg", 93 | JPEG_SUBSAMPLING_444);
    test::SaveFile(texture.get(), FIF_JPEG, dir / "b.jpg", 80 | JPEG_SUBSAMPLING_422);
    test::SaveFile(texture.get(), FIF_PNG, dir / "c.png");
    // Overwrites out.jpg on each call. EXPECT is used because ASSERT returns without a value,
    // which a lambda returning an encoding cannot do.
    const auto savedEncoding = [&] {
        EXPECT_TRUE(doc.SavePhoto("out.jpg", dir / "out.jpg"));
        return EstimateJpegEncoding(test::ReadBytes(dir / "out.jpg").data(),
                                    test::ReadBytes(dir / "out.jpg").size());
    };
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    ASSERT_TRUE(doc.EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); }));
    JpegEncoding e = savedEncoding();
    EXPECT_EQ(e.quality, 93);
    EXPECT_EQ(e.subsampling, JPEG_SUBSAMPLING_444);

    // The name out.jpg sorts after b.jpg, so the file just saved cannot come between a.jpg and its
    // neighbour.
    ASSERT_EQ(doc.Browse(true), CLumoraDoc::BrowseResult::Shown);
    e = savedEncoding();
    EXPECT_EQ(e.quality, 80);
    EXPECT_EQ(e.subsampling, JPEG_SUBSAMPLING_422);

    // The photo shown before was saved at 80; getting 90 here proves that its quality was not
    // carried over.
    ASSERT_TRUE(doc.OnOpenDocument(dir / "c.png"));
    EXPECT_EQ(savedEncoding().quality, 90);
    EXPECT_TRUE(sink.messages.empty());
}

} // namespace
} // namespace lumora
