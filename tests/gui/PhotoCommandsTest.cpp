// The one-click photo commands, Information and Undo, end to end through the frame's actions on
// real FreeImage and MagickCore photos.
#include "EditingTestSupport.h"

#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace lumora;
using namespace lumora::test;

namespace {

// The sides differ, so a quarter turn shows in the picture's size. Halving them puts the red and
// green border between columns 47 and 48, the pair that the emboss, edge and sharpen checks probe.
constexpr int kW = 96, kH = 64;
// Red, green and blue stay clear of 0 and 255, which leaves room for a filter to overshoot:
// Sharpen has to lift red's 220 and push the red channel of green below 40.
const QRgb kRed = qRgb(220, 40, 40), kGreen = qRgb(40, 200, 40), kBlue = qRgb(40, 40, 220),
           kGrey = qRgb(128, 128, 128), kWhite = qRgb(255, 255, 255);
constexpr QPoint kSpeck{12, 8}; // a lone white pixel in the red quarter

// Four flat quarters (red, green / blue, grey) and one white speck: edges, flat areas and noise.
QRgb Scene(int x, int y) {
    // This test comes first because (12, 8) also lies in the red quarter and would otherwise be
    // returned as red.
    if (QPoint(x, y) == kSpeck)
        return kWhite;
    if (y < kH / 2)
        return x < kW / 2 ? kRed : kGreen;
    return x < kW / 2 ? kBlue : kGrey;
}

// A dull grey ramp between 100 and 155, for the enhancements.
QRgb Dull(int x, int y) {
    // The ramp runs along x + y and starts again every 56 steps: a sum of 55 gives 155, and 56
    // falls back to 100. In a 96 by 64 photo the sum reaches 158, so both ends of the range occur.
    const int v = 100 + (x + y) % 56;
    return qRgb(v, v, v);
}

// The ramp with a white speck: the library's noise filter evens out peaks on a smooth surface.
QRgb NoisyRamp(int x, int y) {
    return QPoint(x, y) == kSpeck ? kWhite : Dull(x, y);
}

// Starts from the highest possible grey, so an image without pixels gives 255.
int MinGrey(const QImage& image) {
    int m = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            m = std::min(m, qGray(image.pixel(x, y)));
    return m;
}

int MaxGrey(const QImage& image) {
    int m = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            m = std::max(m, qGray(image.pixel(x, y)));
    return m;
}

// The tolerance is inclusive and applies to each channel on its own; alpha is not compared.
bool Near(QRgb a, QRgb b, int tolerance = 2) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// after(x, y) == before(map(x, y)) over the whole picture.
void ExpectMapped(const QImage& before, const QImage& after, const std::function<QPoint(int, int)>& map) {
    // The loop follows the size of the result, so the caller has to check that size first, and map
    // must stay inside the earlier picture.
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (after.pixel(x, y) != before.pixel(map(x, y))) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") does not come from (" << map(x, y).x()
                              << ", " << map(x, y).y() << ")";
                // One mismatch is enough: a wrong mapping would otherwise report thousands of
                // pixels.
                return;
            }
}

// Both ends have to move outwards, so a result that is merely brighter or darker fails one of the
// two. The signature matches EditCase::check, which lets the table name this function directly.
void ExpectSpreadWider(const QImage& before, const QImage& after) {
    EXPECT_LT(MinGrey(after), MinGrey(before));
    EXPECT_GT(MaxGrey(after), MaxGrey(before));
}

// One row of the table that drives the editing test. The test without a photo reuses the rows for
// their command ids, so a command added here is covered by both.
struct EditCase {
    // Also names the PNG file written for the case, so two rows with the same name would write to
    // the same path.
    const char* name;
    CommandId id;
    QRgb (*photo)(int, int);
    QSize size; // after the command
    // True for the two rotations, where the frame must take a new size. Wave and AddBorder also
    // change the picture's size, yet the frame has to stay as it was.
    bool refit;
    // Runs after the size of the result has been asserted, so a check may use fixed coordinates.
    std::function<void(const QImage& before, const QImage& after)> check;
};

// Far from anything that a small filter could pick up: 18 columns from the speck, 18 from the
// green quarter and 12 rows from the blue one.
const QPoint kFlatRed{30, 20};

const std::vector<EditCase>& EditCases() {
    static const std::vector<EditCase> cases = {
        {"RotateRight",
         CommandId::RotateRight,
         Scene,
         {kH, kW},
         true,
         [](const QImage& b, const QImage& a) {
             EXPECT_EQ(a.pixel(kH - 1, 0), b.pixel(0, 0)) << "top-left goes to top-right";
             // The pixel at (0, 0) of the result comes from (0, 63), so the old bottom-left corner
             // is now top-left. The old x becomes the new y, and the old y counts backwards along
             // the new x.
             ExpectMapped(b, a, [](int x, int y) { return QPoint(y, kH - 1 - x); });
         }},
        {"RotateLeft",
         CommandId::RotateLeft,
         Scene,
         {kH, kW},
         true,
         [](const QImage& b, const QImage& a) {
             EXPECT_EQ(a.pixel(0, kW - 1), b.pixel(0, 0)) << "top-left goes to bottom-left";
             // The reverse turn: (0, 0) of the result comes from (95, 0), the old top-right
             // corner.
             ExpectMapped(b, a, [](int x, int y) { return QPoint(kW - 1 - y, x); });
         }},
        {"Sepia",
         CommandId::Sepia,
         Scene,
         {kW, kH},
         false,
         [](const QImage&, const QImage& a) {
             // (80, 48) lies in the grey quarter, where the three channels start equal at 128, so
             // a gap between red and blue must come from the toning.
             const QRgb grey = a.pixel(80, 48);
             EXPECT_GT(qRed(grey), qBlue(grey) + 10) << "a neutral grey turns warm";
         }},
        {"Negative",
         CommandId::Negative,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) {
             // Inverting detaches this copy from the shared pixel data, so the picture passed in
             // stays as it was. Red (220, 40, 40) becomes (35, 215, 215).
             QImage inverted = b;
             inverted.invertPixels();
             EXPECT_TRUE(a == inverted);
         }},
        {"Blur",
         CommandId::Blur,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) {
             // Equality is exact on purpose of the median: the lone white value is outvoted by its
             // red neighbours, whereas an average would leave a pink trace.
             EXPECT_EQ(a.pixel(kSpeck), kRed) << "the median takes the speck away";
             EXPECT_EQ(a.pixel(kFlatRed), b.pixel(kFlatRed));
         }},
        {"Emboss",
         CommandId::Emboss,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) {
             // Relief shows only where the picture changes.
             EXPECT_FALSE(a == b);
             // Two flat points are compared with each other, not with red, since the relief need
             // not keep the photo's colour.
             EXPECT_EQ(a.pixel(26, 20), a.pixel(kFlatRed)) << "a flat area stays flat";
             EXPECT_NE(a.pixel(47, 20), a.pixel(kFlatRed)) << "the border between red and green stands out";
         }},
        {"OilPaint",
         CommandId::OilPaint,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) {
             EXPECT_EQ(a.pixel(kSpeck), kRed) << "the commonest colour around the speck wins";
             EXPECT_EQ(a.pixel(kFlatRed), b.pixel(kFlatRed));
         }},
        {"Swirl",
         CommandId::Swirl,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) {
             EXPECT_FALSE(a == b) << "the middle turns";
             for (QPoint corner :
                  {QPoint(0, 0), QPoint(kW - 1, 0), QPoint(0, kH - 1), QPoint(kW - 1, kH - 1)})
                 EXPECT_EQ(a.pixel(corner), b.pixel(corner)) << "outside the swirl's radius";
         }},
        {"Wave",
         CommandId::Wave,
         Scene,
         {kW, kH + 4},
         false,
         [](const QImage& b, const QImage& a) {
             // Column 0 is moved down by the amplitude, column 25 (a quarter wave) by twice that.
             EXPECT_TRUE(Near(a.pixel(0, 2), b.pixel(0, 0)));
             // The shift at column 25 is 4 rows, the whole of the added height, so the top pixel
             // is found again at row 4.
             EXPECT_TRUE(Near(a.pixel(25, 4), b.pixel(25, 0)));
             // Nothing of the photo is left at the top of this column, so the red that stood there
             // must be gone.
             EXPECT_FALSE(Near(a.pixel(25, 0), b.pixel(25, 0)));
         }},
        {"EdgeDetect",
         CommandId::EdgeDetect,
         Scene,
         {kW, kH},
         false,
         [](const QImage&, const QImage& a) {
             EXPECT_LT(qGray(a.pixel(kFlatRed)), 10) << "a flat area has no edge";
             // The edge may show on either side of the border and in either channel, so the
             // strongest of three readings counts.
             EXPECT_GT(std::max({qRed(a.pixel(47, 20)), qGreen(a.pixel(47, 20)), qGreen(a.pixel(48, 20))}),
                       50)
                 << "the border between red and green is an edge";
         }},
        {"Contrast", CommandId::Contrast, Dull, {kW, kH}, false, ExpectSpreadWider},
        {"Equalize", CommandId::Equalize, Dull, {kW, kH}, false, ExpectSpreadWider},
        {"Normalize", CommandId::Normalize, Dull, {kW, kH}, false, ExpectSpreadWider},
        {"Sharpen",
         CommandId::Sharpen,
         Scene,
         {kW, kH},
         false,
         [](const QImage&, const QImage& a) {
             // Across the red | green border the two sides move apart.
             EXPECT_GT(qRed(a.pixel(47, 20)), qRed(kRed));
             // The red channel drops from 220 to 40 at this border, so sharpening has to push the
             // green side below 40.
             EXPECT_LT(qRed(a.pixel(48, 20)), qRed(kGreen));
         }},
        {"NoiseReduction",
         CommandId::NoiseReduction,
         NoisyRamp,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) {
             // Dull(12, 8) is 100 + 20 = 120, so the speck must fall from 255 to exactly the value
             // the ramp would have had there.
             EXPECT_EQ(a.pixel(kSpeck), Dull(kSpeck.x(), kSpeck.y())) << "the speck goes back to the ramp";
             EXPECT_EQ(a.pixel(kFlatRed), b.pixel(kFlatRed)) << "the smooth ramp stays";
         }},
        {"Flip",
         CommandId::Flip,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) {
             // Rows are mirrored and columns kept: the speck at (12, 8) ends at (12, 55).
             ExpectMapped(b, a, [](int x, int y) { return QPoint(x, kH - 1 - y); });
         }},
        {"Flop",
         CommandId::Flop,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) {
             // Columns are mirrored and rows kept: the speck at (12, 8) ends at (83, 8).
             ExpectMapped(b, a, [](int x, int y) { return QPoint(kW - 1 - x, y); });
         }},
        {"RgbToGray",
         CommandId::RgbToGray,
         Scene,
         {kW, kH},
         false,
         [](const QImage&, const QImage& a) {
             for (int y = 0; y < kH; ++y)
                 for (int x = 0; x < kW; ++x) {
                     const QRgb p = a.pixel(x, y);
                     // A failed assertion leaves this lambda at the first coloured pixel; the test
                     // that called it goes on with its remaining checks.
                     ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << x << ", " << y;
                 }
             EXPECT_NE(a.pixel(kFlatRed), kRed);
         }},
        {"RgbToXyz",
         CommandId::RgbToXyz,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) { EXPECT_NE(a.pixel(kFlatRed), b.pixel(kFlatRed)); }},
        {"RgbToYcc",
         CommandId::RgbToYcc,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) { EXPECT_NE(a.pixel(kFlatRed), b.pixel(kFlatRed)); }},
        {"RgbToYiq",
         CommandId::RgbToYiq,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) { EXPECT_NE(a.pixel(kFlatRed), b.pixel(kFlatRed)); }},
        {"RgbToYuv",
         CommandId::RgbToYuv,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) { EXPECT_NE(a.pixel(kFlatRed), b.pixel(kFlatRed)); }},
        {"RgbToCmyk",
         CommandId::RgbToCmyk,
         Scene,
         {kW, kH},
         false,
         [](const QImage& b, const QImage& a) { EXPECT_NE(a.pixel(kFlatRed), b.pixel(kFlatRed)); }},
        {"AddBorder",
         CommandId::AddBorder,
         Scene,
         {kW + 90, kH + 90},
         false,
         [](const QImage& b, const QImage& a) {
             // The border is 45 pixels wide on each side, which makes the 90 added to both
             // dimensions. The photo must sit unchanged in columns 45 to 140 and rows 45 to 108.
             ExpectMapped(b, a.copy(45, 45, kW, kH), [](int x, int y) { return QPoint(x, y); });
             const QRgb border = a.pixel(0, 0);
             EXPECT_EQ(border, qRgb(0xDF, 0xDF, 0xDF)) << "the library's default border colour";
             // (44, 44) and (141, 109) touch the photo's corners diagonally from outside, so a
             // border one pixel too narrow or a shifted photo shows here. The others probe two
             // outer corners and the top and left strips.
             for (QPoint p : {QPoint(44, 44), QPoint(kW + 89, 0), QPoint(0, kH + 89),
                              QPoint(kW + 45, kH + 45), QPoint(kW / 2, 20), QPoint(20, kH / 2)})
                 EXPECT_EQ(a.pixel(p), border) << p.x() << ", " << p.y();
         }},
    };
    return cases;
}

// Writes a JPEG with 8 bits per pixel, which WritePhoto's colour callback is not used for.
// Information needs such a file to show a depth other than 24.
void WriteGreyJpeg(const std::string& path, int w, int h) {
    FIBITMAP* grey = FreeImage_Allocate(w, h, 8);
    // Entry i is the grey of level i, so a pixel's index is also its brightness.
    RGBQUAD* palette = FreeImage_GetPalette(grey);
    for (int i = 0; i < 256; ++i)
        palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
    for (int y = 0; y < h; ++y) {
        // FreeImage counts scan lines from the bottom, so the pattern is stored upside down; the
        // caller looks at size and depth, for which this makes no difference.
        BYTE* row = FreeImage_GetScanLine(grey, y);
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<BYTE>((x + y) % 256);
    }
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, grey, path.c_str(), 0));
    FreeImage_Unload(grey);
}

} // namespace

TEST_F(EditingTest, EveryEditingCommandAppliesItsEffectAndShowsTheWorkingImage) {
    for (const EditCase& c : EditCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf(QString(c.name) + ".png");
        ASSERT_TRUE(WritePhoto(path, kW, kH, c.photo));
        // From the second case on, the document still holds the edit of the case before, which has
        // to be given up for the new photo.
        OpenDroppingEdits(path);
        const QImage before = Working();
        // The checks use fixed coordinates, so a photo of another size must stop the test here.
        ASSERT_EQ(before.size(), QSize(kW, kH));
        const QSize frameBefore = frame->size();
        view->OnMouseMove(MK_LBUTTON, view->width() / 2, view->height() / 2);
        // Without a box on screen beforehand, the later check that the selection is empty would
        // prove nothing.
        ASSERT_FALSE(doc->Selection().rcCrop.IsNull());

        // In place before the command runs, so that a message box raised by it is recorded.
        ModalCloser closer;
        Trigger(c.id);
        EXPECT_TRUE(closer.Seen().empty());
        EXPECT_EQ(doc->Selection(), SelectionState{}) << "the crop box goes first";
        EXPECT_TRUE(view->Overlay().IsEmpty());

        const QImage after = Working();
        ASSERT_EQ(after.size(), c.size);
        c.check(before, after);
        ExpectBitmapShowsWorking(c.name);
        // The expected frame is worked out from the new picture size for a rotation; otherwise it
        // is the size measured before the command, even when AddBorder has grown the picture to
        // 186 by 154.
        EXPECT_EQ(frame->size(), c.refit ? FittedFrame(c.size.width(), c.size.height()) : frameBefore);
        // Guards the line above: if the fitted size equalled the old one, a refit that never
        // happened would pass.
        if (c.refit) {
            EXPECT_NE(frame->size(), frameBefore);
        }
        EXPECT_TRUE(WorkingPixels(doc->Baseline()) == before) << "the baseline is never edited";
        view->repaint();
        // Has the view draw itself with the new bitmap, whose size may differ from the one it drew
        // before.
        const QImage shot = view->grab().toImage();
        EXPECT_EQ(shot.size(), view->size());
    }
}

TEST_F(EditingTest, InformationReportsTheDisplayBitmap) {
    // The closer lives for one call, so each result holds the dialogs of that command alone. The
    // list is returned by value and outlives it.
    auto information = [&] {
        ModalCloser closer;
        Trigger(CommandId::Information);
        return closer.Seen();
    };
    struct Expected {
        const char* title;
        const char* text;
    };
    auto expectBox = [&](const std::vector<SeenDialog>& seen, Expected e) {
        // Protects the access to the first element below. Failing here leaves the lambda, not the
        // test.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title.toStdString(), e.title);
        EXPECT_EQ(seen[0].text.toStdString(), e.text);
    };

    expectBox(information(), {"Error!", "Load a Photo First!"});

    const std::string colour = PathOf("colour.jpg");
    ASSERT_TRUE(WritePhoto(
        colour, 640, 480, [](int x, int y) { return qRgb(x % 256, y % 256, 90); }, FIF_JPEG));
    Open(colour);
    expectBox(information(), {"Photo Information", "Width: 640\nHeight: 480\nBits Per Pixel: 24\n"});
    Trigger(CommandId::RotateRight);
    expectBox(information(), {"Photo Information", "Width: 480\nHeight: 640\nBits Per Pixel: 24\n"});
    // Takes the rotation back first, so that the border is added to 640 by 480 and gives 730 by
    // 570.
    Trigger(CommandId::EditUndo);
    Trigger(CommandId::AddBorder);
    expectBox(information(), {"Photo Information", "Width: 730\nHeight: 570\nBits Per Pixel: 24\n"});

    // A greyscale file keeps its depth until an edit reallocates the bitmap.
    const std::string grey = PathOf("grey.jpg");
    WriteGreyJpeg(grey, 200, 150);
    OpenDroppingEdits(grey);
    expectBox(information(), {"Photo Information", "Width: 200\nHeight: 150\nBits Per Pixel: 8\n"});
    Trigger(CommandId::Negative);
    expectBox(information(), {"Photo Information", "Width: 200\nHeight: 150\nBits Per Pixel: 24\n"});
}

TEST_F(EditingTest, WithoutAPhotoEveryEditingCommandDoesNothing) {
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    const QSize frameBefore = frame->size();
    // The commands that have no row in the table. Information is absent because it does answer
    // without a photo, with the message checked in its own test.
    std::vector<CommandId> ids = {CommandId::EditUndo,   CommandId::CropForPrint, CommandId::RedEyeBlack,
                                  CommandId::RedEyeBlue, CommandId::RedEyeBrown,  CommandId::RedEyeGreen,
                                  CommandId::NextPhoto,  CommandId::PreviousPhoto};
    for (const EditCase& c : EditCases())
        ids.push_back(c.id);
    for (CommandId id : ids) {
        SCOPED_TRACE(ToInt(id));
        ModalCloser closer;
        Trigger(id);
        // Lets queued events run, so a dialog or a resize that a command had merely postponed
        // would still be caught below.
        QApplication::processEvents();
        EXPECT_TRUE(closer.Seen().empty());
        EXPECT_EQ(doc->Bitmap(), nullptr);
        EXPECT_EQ(doc->WorkingImage(), nullptr);
        EXPECT_EQ(frame->size(), frameBefore);
        EXPECT_EQ(doc->Selection(), SelectionState{});
    }
}

TEST_F(EditingTest, UndoReturnsToThePhotoAsRead) {
    const std::string path = PathOf("undo.png");
    // The scene is stretched by integer division: column 320 maps to 48 and row 240 to 32, so the
    // quarters still meet in the middle. The speck becomes a block, columns 80 to 86 and rows 60
    // to 67.
    ASSERT_TRUE(WritePhoto(path, 640, 480, [](int x, int y) { return Scene(x * kW / 640, y * kH / 480); }));
    Open(path);
    const QImage read = Working();
    const QSize fitted = frame->size();

    // Several edits, one of them twice, then Undo; a second Undo gives the same picture.
    for (CommandId id :
         {CommandId::Negative, CommandId::Blur, CommandId::Blur, CommandId::Flip, CommandId::RgbToGray})
        Trigger(id);
    // Makes sure there is something to undo; otherwise the comparisons in the loop would hold
    // without Undo doing anything.
    ASSERT_FALSE(Working() == read);
    // The first round must take back five edits at once, which shows that Undo returns to the
    // photo as read and does not step back edit by edit.
    for (int undo = 1; undo <= 2; ++undo) {
        SCOPED_TRACE(undo);
        Trigger(CommandId::EditUndo);
        EXPECT_TRUE(Working() == read);
        ExpectBitmapShowsWorking("after Undo");
        EXPECT_EQ(frame->size(), fitted);
    }

    // A rotation: Undo reallocates the bitmap at the original size and refits the frame.
    Trigger(CommandId::RotateRight);
    ASSERT_EQ(FreeImage_GetWidth(doc->Bitmap()), 480u);
    // The frame must have left its first size, or finding that size again after Undo would say
    // nothing about refitting.
    ASSERT_NE(frame->size(), fitted);
    Trigger(CommandId::EditUndo);
    EXPECT_EQ(FreeImage_GetWidth(doc->Bitmap()), 640u);
    EXPECT_EQ(FreeImage_GetHeight(doc->Bitmap()), 480u);
    EXPECT_EQ(frame->size(), fitted);
    EXPECT_TRUE(Working() == read);
    ExpectBitmapShowsWorking("after rotation and Undo");

    // A box on screen goes with Undo as with every command.
    view->OnMouseMove(MK_LBUTTON, view->width() / 2, view->height() / 2);
    ASSERT_FALSE(doc->Selection().rcCrop.IsNull());
    Trigger(CommandId::EditUndo);
    EXPECT_EQ(doc->Selection(), SelectionState{});
    EXPECT_TRUE(view->Overlay().IsEmpty());
}

TEST_F(EditingTest, ASlowEditShowsItsProgressAndEscapeLeavesThePhotoAsItWas) {
    const std::string path = PathOf("slow.png");
    ASSERT_TRUE(WritePhoto(path, 3000, 2000, [](int x, int y) {
        // The masks keep each channel within 0 to 255, and the largest product, 2999 * 1999, still
        // fits an int.
        return qRgb((x * 7 + y * 3) & 255, (x ^ y) & 255, (x * y) & 255);
    }));
    Open(path);
    const QImage read = Working();
    Trigger(CommandId::Negative); // the photo to keep is an edited one, not the one read
    const QImage before = Working();
    const QImage shownBefore = Shown();
    // The two pictures must differ, so that a stopped edit which fell back to the photo as read is
    // told apart from one that kept the edited photo.
    ASSERT_FALSE(before == read);

    // While each runs (a few tenths of a second on this photo), the window paints, the progress
    // shows, and Escape stops it. The bar shows at once here, so that a fast machine shows it too.
    app.Waiter().SetProgressDelay(std::chrono::milliseconds(0));
    const struct {
        const char* name;
        CommandId id;
        bool reports; // whether the library reports how far it has got
    } slow[] = {
        {"makes a new image", CommandId::OilPaint, true},
        {"edits the image itself, on a copy", CommandId::Contrast, true},
        {"reports nothing: its result is dropped", CommandId::RgbToXyz, false},
    };
    for (const auto& command : slow) {
        SCOPED_TRACE(command.name);
        ModalCloser closer;
        // Stays at -1 until the bar has been seen. This also limits the timer to a single Escape,
        // since its condition asks for a negative value.
        int progress = -1;
        bool painted = false;
        QTimer poll;
        // The timer can fire only if the command handles events while it waits, so the captured
        // results also show that the window stays alive during the edit.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Looked up on each tick because the bar exists only while an edit is under way. A
            // maximum of 0 is how Qt marks a busy bar without a known end.
            auto* bar = frame->findChild<QProgressBar*>("EditProgress");
            // Once the library has reported some progress: a busy machine may start the edit late.
            if (progress < 0 && bar && bar->isVisible() &&
                (command.reports ? bar->value() > 0 : bar->maximum() == 0)) {
                // A busy bar has no useful value, so 1 stands for having seen it, and the
                // assertion after the edit serves both kinds.
                progress = command.reports ? bar->value() : 1;
                painted = !view->grab().isNull();
                QTest::keyClick(view, Qt::Key_Escape);
            }
        });
        poll.start(10);
        Trigger(command.id);
        poll.stop();
        ASSERT_GT(progress, 0) << "no progress shown (a busy bar when the library reports none)";
        EXPECT_TRUE(painted);
        EXPECT_TRUE(closer.Seen().empty()) << "stopping is not an error";
        // Checked straight after the command returns, with no events handled in between, so the
        // bar must already be destroyed and not just hidden.
        EXPECT_EQ(frame->findChild<QProgressBar*>("EditProgress"), nullptr) << "the bar goes with the edit";
        EXPECT_TRUE(Working() == before);
        EXPECT_TRUE(Shown() == shownBefore);
    }

    // Undo still goes back to the photo as read.
    Trigger(CommandId::EditUndo);
    EXPECT_TRUE(Working() == read);
    ExpectBitmapShowsWorking("after Undo");
}
