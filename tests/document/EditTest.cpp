/*
 * Runs edits through a real document and compares the images it holds before and after. Opening
 * fills only the display bitmap; PrepareImages, called directly or by the first edit, makes the
 * working image and the baseline. An edit changes the working image in place or puts a new one in
 * its stead, and the result is then copied to the display bitmap. The tests check pixels on both
 * sides of that copy, and use pointers and the revision number to see what was kept and what was
 * replaced.
 */
#include "DocFixture.h"
#include "TestSupport.h"
#include "document/CLumoraDoc.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEffects.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumora {
namespace {

using test::Rgb;
using test::TempDir;

class EditTest : public test::DocFixture {
protected:
    // A fatal assertion leaves only this function: the calling test is marked as failed but goes
    // on with its next line.
    void Open(const std::string& name) {
        ASSERT_TRUE(doc.OnOpenDocument(dir / name));
        ASSERT_TRUE(doc.Bitmap());
    }
    // The colour on screen, with y counted from the top of the photo, although FreeImage stores
    // the bottom row first.
    Rgb Shown(int x, int y) { return test::BitmapPixel(doc.Bitmap(), x, y); }
};

TEST_F(EditTest, PreparationReadsOnceAndClones) {
    test::SaveFile(test::RedTopBlueBottom(40, 30).get(), FIF_JPEG, dir / "a.jpg");
    Open("a.jpg");
    EXPECT_FALSE(doc.WorkingImage());
    ASSERT_TRUE(doc.PrepareImages());
    ASSERT_TRUE(doc.WorkingImage());
    ASSERT_TRUE(doc.Baseline());
    EXPECT_NE(doc.WorkingImage(), doc.Baseline());
    EXPECT_EQ(doc.WorkingImage()->columns, 40u);
    EXPECT_EQ(doc.WorkingImage()->rows, 30u);
    // Three more calls, as repeated paints would make them, must leave both pointers as they are.
    // A second read of the file would replace the images and lose the edits made so far.
    const Image* image = doc.WorkingImage();
    const Image* baseline = doc.Baseline();
    for (int paint = 0; paint < 3; ++paint)
        ASSERT_TRUE(doc.PrepareImages());
    EXPECT_EQ(doc.WorkingImage(), image);
    EXPECT_EQ(doc.Baseline(), baseline);
}

// Targa has no signature MagickCore could recognise without a name to go by,
// while FreeImage decodes it. The working image is then made from what is on
// screen.
TEST_F(EditTest, WorkingImageFromTheBitmapWhenMagickCannotRead) {
    test::SaveFile(test::RedTopBlueBottom(40, 30).get(), FIF_TARGA, dir / "a.tga");
    Open("a.tga");
    Problem problem;
    ASSERT_TRUE(doc.PrepareImages(&problem)) << problem.reason;
    // One row near the top and one near the bottom: a conversion that turned the photo upside down
    // would swap red and blue.
    EXPECT_EQ(test::ImagePixel(doc.WorkingImage(), 3, 3), Shown(3, 3));
    EXPECT_EQ(test::ImagePixel(doc.WorkingImage(), 3, 25), Shown(3, 25));
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(EditTest, SynchronizeLandsTheTopRowAtTheTop) {
    test::SaveFile(test::RedTopBlueBottom(40, 30).get(), FIF_PNG, dir / "a.png");
    Open("a.png");
    ASSERT_TRUE(doc.PrepareImages());
    // Paint the display black first so the copy has to do the work.
    FreeImage_Invert(doc.Bitmap());
    // Inverted, the red half shows as 0, 255, 255 and the blue half as 255, 255, 0. The values
    // expected below can therefore come only from the working image.
    ASSERT_TRUE(doc.Synchronize());
    const unsigned height = FreeImage_GetHeight(doc.Bitmap());
    // FreeImage counts scanlines from the bottom, so the last one is the photo's top row and must
    // be red.
    const BYTE* lastStored = FreeImage_GetScanLine(doc.Bitmap(), int(height - 1));
    EXPECT_EQ(lastStored[FI_RGBA_RED], 255);
    EXPECT_EQ(lastStored[FI_RGBA_BLUE], 0);
    const BYTE* firstStored = FreeImage_GetScanLine(doc.Bitmap(), 0);
    EXPECT_EQ(firstStored[FI_RGBA_RED], 0);
    EXPECT_EQ(firstStored[FI_RGBA_BLUE], 255);
}

// The display bitmap is replaced exactly when width, height or depth differ
// from a 24-bit copy of the working image.
TEST_F(EditTest, ReallocationOnlyWhenNeeded) {
    BitmapPtr colour = test::RedTopBlueBottom(40, 30);
    // Opened from an 8-bit grey file, the bitmap has the right size but not the depth. A flip
    // alone must therefore replace it, which the last case checks.
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    test::SaveFile(colour.get(), FIF_PNG, dir / "colour.png");
    test::SaveFile(grey.get(), FIF_JPEG, dir / "grey.jpg");
    const RectangleInfo border{5, 5, 5, 5};
    // The border adds 5 pixels on each side, so 40 x 30 becomes 50 x 40, and the quarter turn
    // swaps the sides to 30 x 40. The flip of the colour photo changes neither size nor depth, so
    // its bitmap stays.
    const struct {
        const char* file;
        const char* edit;
        CLumoraDoc::ReplacingOp op;
        unsigned width, height;
        bool reallocated;
    } cases[] = {
        {"colour.png", "flip", [](const Image* i, Problem& r) { return ops::Flip(i, r); }, 40, 30, false},
        {"colour.png", "rotate", [](const Image* i, Problem& r) { return ops::Rotate(i, 90, r); }, 30, 40,
         true},
        {"colour.png", "border", [&](const Image* i, Problem& r) { return ops::Border(i, border, r); }, 50,
         40, true},
        {"grey.jpg", "flip", [](const Image* i, Problem& r) { return ops::Flip(i, r); }, 40, 30, true},
    };
    for (const auto& c : cases) {
        Open(c.file);
        FIBITMAP* before = doc.Bitmap();
        ASSERT_TRUE(doc.EditReplacing(c.op)) << c.file << " " << c.edit;
        // The old pointer is only compared, not read, as the bitmap behind it may be gone by now.
        EXPECT_EQ(doc.Bitmap() != before, c.reallocated) << c.file << " " << c.edit;
        EXPECT_EQ(FreeImage_GetWidth(doc.Bitmap()), c.width) << c.edit;
        EXPECT_EQ(FreeImage_GetHeight(doc.Bitmap()), c.height) << c.edit;
        EXPECT_EQ(FreeImage_GetBPP(doc.Bitmap()), 24u) << c.edit;
        // A second edit of the same size keeps the new bitmap.
        FIBITMAP* after = doc.Bitmap();
        ASSERT_TRUE(doc.EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); }));
        EXPECT_EQ(doc.Bitmap(), after) << c.edit;
    }
    EXPECT_TRUE(sink.messages.empty());
}

// Both edit shapes on the real library, straight after an open: the images
// are prepared first.
TEST_F(EditTest, BothShapesBeforeTheFirstDraw) {
    test::SaveFile(test::RedTopBlueBottom(40, 30).get(), FIF_PNG, dir / "a.png");
    Open("a.png");
    ASSERT_TRUE(doc.EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); }));
    ASSERT_TRUE(doc.Baseline());
    // Red 255, 0, 0 negated is 0, 255, 255. The baseline beside it keeps the red, which shows that
    // the two images share no pixels.
    EXPECT_EQ(Shown(1, 1), (Rgb{0, 255, 255}));
    EXPECT_EQ(test::ImagePixel(doc.Baseline(), 1, 1), (Rgb{255, 0, 0}));

    // Opening the file again drops the negated image, so the flip starts from red over blue.
    Open("a.png");
    ASSERT_TRUE(doc.EditReplacing([](const Image* i, Problem& r) { return ops::Flip(i, r); }));
    ASSERT_TRUE(doc.Baseline());
    EXPECT_EQ(Shown(1, 1), (Rgb{0, 0, 255}));
    // With 30 rows the flip takes row 1 to row 28, and the red with it. The red-eye edit below is
    // aimed at that spot.
    EXPECT_EQ(Shown(1, 28), (Rgb{255, 0, 0}));

    ASSERT_TRUE(
        doc.EditInPlace([](Image* i, Problem& r) { return ReduceRedEyeImage(i, 1, 28, 2, kRedEyeBlue, r); }));
    // Pure red has no green or blue to keep its brightness: the pupil goes dark.
    EXPECT_EQ(Shown(1, 28), (Rgb{0, 0, 0}));
    EXPECT_TRUE(sink.messages.empty());
}

// A replacing edit that gets no image keeps everything and says why, with the
// library's own reason.
TEST_F(EditTest, NullResultKeepsThePreviousImage) {
    test::SaveFile(test::RedTopBlueBottom(40, 30).get(), FIF_PNG, dir / "a.png");
    Open("a.png");
    ASSERT_TRUE(doc.PrepareImages());
    const Image* image = doc.WorkingImage();
    FIBITMAP* bitmap = doc.Bitmap();
    // 15000 columns on both sides of 40 would make 30040, which the library refuses, so the edit
    // gets no image.
    const RectangleInfo tooWide{15000, 0, 0, 0};
    EXPECT_FALSE(doc.EditReplacing([&](const Image* i, Problem& r) { return ops::Border(i, tooWide, r); }));
    EXPECT_EQ(doc.WorkingImage(), image);
    EXPECT_EQ(doc.Bitmap(), bitmap);
    EXPECT_EQ(doc.WorkingImage()->columns, 40u);
    EXPECT_EQ(test::ImagePixel(doc.WorkingImage(), 1, 1), (Rgb{255, 0, 0}));
    EXPECT_EQ(Shown(1, 1), (Rgb{255, 0, 0}));
    ASSERT_EQ(sink.messages.size(), 1u);
    // Only a part is looked for, as the document may put words of its own around the library's
    // reason.
    EXPECT_NE(sink.messages[0].text.find("width or height exceeds limit"), std::string::npos)
        << sink.messages[0].text;
    EXPECT_EQ(sink.messages[0].caption, "Lumora");

    // Cleared so that the count below belongs to the second failure alone.
    sink.messages.clear();
    EXPECT_FALSE(
        doc.EditInPlace([](Image*, Problem& r) { return r.Fail(ProblemKind::CannotEdit, "nothing doing"); }));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].text.find("nothing doing"), std::string::npos);
    // An in-place edit that fails without touching the pixels leaves the same image object in the
    // document.
    EXPECT_EQ(doc.WorkingImage(), image);
}

// The document announces every change of the photo on screen by a new revision, and nothing else.
TEST_F(EditTest, EveryChangeOfThePhotoGivesANewRevision) {
    test::SaveFile(test::RedTopBlueBottom(40, 30).get(), FIF_JPEG, dir / "a.jpg");
    test::SaveFile(test::RedTopBlueBottom(20, 30).get(), FIF_JPEG, dir / "b.jpg");
    // Text under a photo's name: the folder lists it like a photo, but it cannot be decoded.
    test::WriteText(dir / "c.jpg", "no photo");
    const auto negate = [](CLumoraDoc& d) {
        return d.EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); });
    };
    const auto flip = [](CLumoraDoc& d) {
        return d.EditReplacing([](const Image* i, Problem& r) { return ops::Flip(i, r); });
    };
    // The steps run in this order on one document, each starting from what the one before left.
    // The failed open is negated, so a true result means for each step that it went as planned.
    const struct {
        const char* step;
        std::function<bool(CLumoraDoc&)> run;
        bool changes;
    } steps[] = {
        {"open", [&](CLumoraDoc& d) { return d.OnOpenDocument(dir / "a.jpg"); }, true},
        {"prepare", [](CLumoraDoc& d) { return d.PrepareImages(); }, false},
        {"in-place edit", negate, true},
        {"replacing edit", flip, true},
        {"Undo", [](CLumoraDoc& d) { return d.RestoreBaseline(); }, true},
        {"save", [&](CLumoraDoc& d) { return d.SavePhoto("out.png", dir / "out.png"); }, false},
        {"failed open", [&](CLumoraDoc& d) { return !d.OnOpenDocument(dir / "c.jpg"); }, false},
        {"browse", [](CLumoraDoc& d) { return d.Browse(true) == CLumoraDoc::BrowseResult::Shown; }, true},
    };
    for (const auto& s : steps) {
        const std::uint64_t before = doc.Revision();
        ASSERT_TRUE(s.run(doc)) << s.step;
        // Revisions are compared only for being different; nothing here relies on their growing.
        EXPECT_EQ(doc.Revision() != before, s.changes) << s.step;
    }
}

} // namespace
} // namespace lumora
