// Crop For Print and the red-eye repairs on boxes made with the view's mouse handlers.
#include "EditingTestSupport.h"

#include "core/OverlayModel.h"

using namespace lumora;
using namespace lumora::test;

namespace {

const QRgb kWhite = qRgb(255, 255, 255);

// Every pixel tells where it came from, and none is white or black.
QRgb Positional(int x, int y) {
    return qRgb(40 + x % 200, 40 + y % 200, 40 + (x / 200 + 10 * (y / 200)) % 200);
}

QImage PositionalPicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, Positional(x, y));
    return image;
}

bool RowsAreWhite(const QImage& image, int from, int to) {
    for (int y = from; y < to; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kWhite)
                return false;
    return true;
}

bool ColumnsAreWhite(const QImage& image, int from, int to) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = from; x < to; ++x)
            if (image.pixel(x, y) != kWhite)
                return false;
    return true;
}

int CountBlack(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == qRgb(0, 0, 0) ? 1 : 0;
    return n;
}

const char* const kNothingToCrop =
    "Please specify a cropping area by left button dragging!\nUse Ctrl + left/right button to "
    "increase/decrease the size of cropping box;\nDouble click to cancel the cropping box.";

class CropTest : public EditingTest {
protected:
    // Opens a w x h positional photo (BMP: quick to write and read at any size) in a cw x ch view.
    void OpenPositional(int w, int h, int cw, int ch) {
        const std::string path = PathOf(QStringLiteral("crop%1x%2.bmp").arg(w).arg(h));
        ASSERT_TRUE(WritePhoto(path, w, h, Positional, FIF_BMP));
        Open(path);
        SetClientSize(cw, ch);
    }

    // Runs Crop For Print; the message boxes it showed.
    std::vector<SeenDialog> Crop() {
        ModalCloser closer;
        Trigger(CommandId::CropForPrint);
        return closer.Seen();
    }

    void ExpectRefused(const std::vector<SeenDialog>& seen, const char* text, const char* caption) {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text.toStdString(), text);
        EXPECT_EQ(seen[0].title.toStdString(), caption);
    }

    // The screen shows exactly the stored boxes.
    bool ScreenMatchesState() const {
        return view->Overlay() == ExpectedOverlay(doc->Selection(), view->width(), view->height());
    }
};

} // namespace

TEST_F(CropTest, LandscapePortraitAndScaledCropsGoOnAWhiteCanvas) {
    struct Example {
        const char* name;
        int w, h;         // photo
        int cw, ch;       // client area
        int shrinkClicks; // Ctrl + right clicks after the first drag
        Rect box;
        int x0, y0, W, H;   // the crop in image pixels
        int CW, CH, margin; // canvas and first band
        bool portrait;
    };
    const Example examples[] = {
        {"landscape", 640, 480, 640, 480, 2, {2, 28, 638, 452}, 2, 28, 636, 424, 636, 477, 26, false},
        {"portrait", 480, 640, 480, 640, 0, {60, 50, 420, 590}, 60, 50, 360, 540, 405, 540, 22, true},
        {"scaled", 2000, 1500, 849, 636, 0, {94, 98, 754, 538}, 221, 231, 1555, 1037, 1555, 1166, 64, false},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        OpenPositional(e.w, e.h, e.cw, e.ch);
        const QImage read = Working();
        const int cx = (e.box.left + e.box.right) / 2, cy = (e.box.top + e.box.bottom) / 2;
        view->OnMouseMove(MK_LBUTTON, cx, cy);
        for (int i = 0; i < e.shrinkClicks; ++i)
            view->OnRButtonDown(MK_RBUTTON | MK_CONTROL, cx, cy);
        ASSERT_EQ(doc->Selection().rcCrop, e.box);

        EXPECT_TRUE(Crop().empty());
        const QImage canvas = Working();
        ASSERT_EQ(canvas.size(), QSize(e.CW, e.CH));
        ExpectBitmapShowsWorking(e.name);
        const QImage crop = PositionalPicture(e.w, e.h).copy(e.x0, e.y0, e.W, e.H);
        if (e.portrait) {
            // Both bands white, the second one column wider (CW - W is odd); every pixel set.
            ASSERT_EQ(e.CW - e.W - e.margin, e.margin + 1);
            EXPECT_TRUE(ColumnsAreWhite(canvas, 0, e.margin));
            EXPECT_TRUE(canvas.copy(e.margin, 0, e.W, e.H) == crop);
            EXPECT_TRUE(ColumnsAreWhite(canvas, e.margin + e.W, e.CW));
        } else {
            ASSERT_EQ(e.CH - e.H - e.margin, e.margin + 1);
            EXPECT_TRUE(RowsAreWhite(canvas, 0, e.margin));
            EXPECT_TRUE(canvas.copy(0, e.margin, e.W, e.H) == crop);
            EXPECT_TRUE(RowsAreWhite(canvas, e.margin + e.H, e.CH));
        }
        EXPECT_EQ(CountBlack(canvas), 0) << "a new canvas starts black: every pixel must be set";
        EXPECT_EQ(frame->size(), FittedFrame(e.CW, e.CH)) << "the frame refits to the canvas";
        EXPECT_EQ(doc->Selection(), SelectionState{});
        QApplication::processEvents(); // the requested repaint
        EXPECT_TRUE(view->Overlay().IsEmpty());

        // The baseline is untouched: Undo brings back the whole photo and refits the frame.
        Trigger(CommandId::EditUndo);
        EXPECT_TRUE(Working() == read);
        ExpectBitmapShowsWorking("after Undo");
        EXPECT_EQ(frame->size(), FittedFrame(e.w, e.h));
    }
}

TEST_F(CropTest, RefusalsKeepTheCropBoxAndRemoveTheRedEyeBox) {
    OpenPositional(640, 480, 640, 480);
    const Image* image = doc->WorkingImage();
    const QImage read = Working();

    ExpectRefused(Crop(), kNothingToCrop, "Nothing to crop!");

    // A red-eye box, then a crop box reaching past the right edge by a Ctrl click.
    view->OnRButtonDown(MK_RBUTTON, 100, 100);
    view->OnMouseMove(MK_RBUTTON, 120, 115);
    view->OnLButtonDown(MK_LBUTTON | MK_CONTROL, 600, 240);
    ASSERT_FALSE(doc->Selection().rcRedEye.IsNull());
    const Rect outside = doc->Selection().rcCrop;
    ASSERT_GT(outside.right, 640);
    ExpectRefused(Crop(), "Please readjust the size", "Cropping Box Out of Window!");
    EXPECT_EQ(doc->Selection().rcCrop, outside);
    EXPECT_TRUE(doc->Selection().rcRedEye.IsNull());
    EXPECT_TRUE(ScreenMatchesState());
    EXPECT_EQ(doc->WorkingImage(), image) << "no image touched";
    view->OnLButtonDblClk(MK_LBUTTON, 10, 10);

    // The first box of a drag (660 x 440) never fits a 640 x 480 view.
    view->OnMouseMove(MK_LBUTTON, 320, 240);
    ExpectRefused(Crop(), "Please readjust the size", "Cropping Box Out of Window!");

    // Shrunk to 636 x 424 and dragged onto the right and bottom edges: accepted there, refused
    // one pixel further.
    view->OnRButtonDown(MK_RBUTTON | MK_CONTROL, 320, 240);
    view->OnRButtonDown(MK_RBUTTON | MK_CONTROL, 320, 240);
    view->OnMouseMove(MK_LBUTTON, 320, 240);
    view->OnMouseMove(MK_LBUTTON, 322, 268);
    ASSERT_EQ(doc->Selection().rcCrop, (Rect{4, 56, 640, 480}));
    view->OnMouseMove(MK_LBUTTON, 323, 268);
    ExpectRefused(Crop(), "Please readjust the size", "Cropping Box Out of Window!");
    view->OnMouseMove(MK_LBUTTON, 322, 268);
    EXPECT_TRUE(Crop().empty());
    EXPECT_EQ(Working().size(), QSize(636, 477));
    EXPECT_TRUE(Working().copy(0, 26, 636, 424) == read.copy(4, 56, 636, 424));

    // A box shrunk to a single point has nothing to crop.
    Trigger(CommandId::EditUndo);
    SetClientSize(640, 480);
    view->OnMouseMove(MK_LBUTTON, 320, 240);
    for (int i = 0; i < 55; ++i)
        view->OnRButtonDown(MK_RBUTTON | MK_CONTROL, 320, 240);
    ASSERT_EQ(doc->Selection().nCropUnit, 0);
    ExpectRefused(Crop(), kNothingToCrop, "Nothing to crop!");
    EXPECT_EQ(doc->Selection().rcCrop, (Rect{320, 240, 320, 240}));
}

TEST_F(CropTest, ABoxCoveringNoWholeImagePixelHasNothingToCrop) {
    // A 20 x 15 photo shown ten times enlarged: a 12 x 8 box lies between two image rows.
    OpenPositional(20, 15, 200, 150);
    for (int i = 0; i < 44; ++i)
        view->OnRButtonDown(MK_RBUTTON | MK_CONTROL, 105, 105);
    ASSERT_EQ(doc->Selection().rcCrop, (Rect{99, 101, 111, 109}));
    const QImage read = Working();
    ExpectRefused(Crop(), kNothingToCrop, "Nothing to crop!");
    EXPECT_TRUE(Working() == read);
}

TEST_F(CropTest, ACropTallerThanItsCanvasShowsItsMiddle) {
    // A square photo in a view twice as wide: the 3:2 box is 150 x 200 image pixels, so the
    // 150 x 112 canvas takes the crop's middle rows and has no white band.
    OpenPositional(300, 300, 600, 300);
    view->OnMouseMove(MK_LBUTTON, 300, 150);
    for (int i = 0; i < 30; ++i)
        view->OnRButtonDown(MK_RBUTTON | MK_CONTROL, 300, 150);
    ASSERT_EQ(doc->Selection().rcCrop, (Rect{150, 50, 450, 250}));
    EXPECT_TRUE(Crop().empty());
    const QImage canvas = Working();
    ASSERT_EQ(canvas.size(), QSize(150, 112));
    EXPECT_EQ(CountBlack(canvas), 0);
    EXPECT_TRUE(canvas == PositionalPicture(300, 300).copy(75, 50 + 44, 150, 112));
    ExpectBitmapShowsWorking("tall crop");
    EXPECT_EQ(frame->size(), FittedFrame(150, 112));
}

namespace {

const QRgb kSkin = qRgb(230, 190, 160), kPupil = qRgb(180, 20, 20);
constexpr QPoint kEye{100, 70}, kHighlight{98, 67}, kLips{150, 120};

// A face: skin, a red pupil of radius 8 with a white highlight, and red lips far from the eye.
QRgb Face(int x, int y) {
    const QPoint p(x, y);
    if (p == kHighlight)
        return kWhite;
    const QPoint d = p - kEye;
    if (d.x() * d.x() + d.y() * d.y() <= 64)
        return kPupil;
    if ((p - kLips).manhattanLength() <= 2)
        return kPupil;
    return kSkin;
}

class RedEyeTest : public CropTest {
protected:
    void OpenFace() {
        const std::string path = PathOf("face.png");
        ASSERT_TRUE(WritePhoto(path, 200, 150, Face));
        Open(path);
        SetClientSize(200, 150);
    }
    void DragRedEyeBox(int left, int top, int right, int bottom) {
        view->OnRButtonDown(MK_RBUTTON, left, top);
        view->OnMouseMove(MK_RBUTTON, right, bottom);
    }
    std::vector<SeenDialog> Run(CommandId id) {
        ModalCloser closer;
        Trigger(id);
        return closer.Seen();
    }
};

} // namespace

TEST_F(RedEyeTest, EachCommandRecoloursOnlyTheRedInsideTheCircle) {
    struct Case {
        const char* name;
        CommandId id;
        bool (*looksRight)(QRgb);
    };
    const Case cases[] = {
        {"black", CommandId::RedEyeBlack,
         [](QRgb p) {
             return std::max({qRed(p), qGreen(p), qBlue(p)}) < 90 && qRed(p) - qBlue(p) < 5;
         }},
        {"blue", CommandId::RedEyeBlue, [](QRgb p) { return qBlue(p) > qGreen(p) && qGreen(p) > qRed(p); }},
        {"brown", CommandId::RedEyeBrown, [](QRgb p) { return qRed(p) > qGreen(p) && qGreen(p) > qBlue(p); }},
        {"green", CommandId::RedEyeGreen, [](QRgb p) { return qGreen(p) > qRed(p) && qGreen(p) > qBlue(p); }},
    };
    OpenFace();
    const QImage read = Working();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DragRedEyeBox(90, 60, 111, 81);                        // circle centre (100, 70), radius 11
        view->OnLButtonDown(MK_LBUTTON | MK_CONTROL, 100, 75); // a crop box as well
        ASSERT_FALSE(doc->Selection().rcCrop.IsNull());
        const QSize frameBefore = frame->size();

        EXPECT_TRUE(Run(c.id).empty());
        EXPECT_TRUE(doc->Selection().rcCrop.IsNull()) << "the crop box goes";
        const QImage after = Working();
        for (QPoint p : {kEye, kEye + QPoint(0, 7), kEye + QPoint(-7, 0)})
            EXPECT_TRUE(c.looksRight(after.pixel(p)))
                << p.x() << ", " << p.y() << ": " << std::hex << after.pixel(p);
        EXPECT_EQ(QColor(after.pixel(kHighlight)).lightness(), 255) << "the highlight keeps its lightness";
        EXPECT_EQ(after.pixel(kLips), kPupil) << "red outside the circle stays";
        EXPECT_EQ(after.pixel(kEye + QPoint(10, 0)), kSkin) << "skin inside the circle stays";
        ExpectBitmapShowsWorking(c.name);
        EXPECT_EQ(frame->size(), frameBefore) << "the window keeps its size";

        view->repaint();
        EXPECT_EQ(doc->Selection(), SelectionState{}) << "the repaint clears the red-eye box";
        Trigger(CommandId::EditUndo);
        SetClientSize(200, 150);
        ASSERT_TRUE(Working() == read);
    }
}

// Qt goes on reporting a dragging mouse outside the view: the points are held to the view, so a
// red-eye box dragged past the status bar ends at the view's edge and is repaired, and a crop box
// dragged out stops where the mouse left.
TEST_F(RedEyeTest, ADragThatLeavesTheViewStaysInsideIt) {
    OpenFace();
    auto drag = [this](Qt::MouseButton button, QPoint from, QPoint to) {
        QTest::mousePress(view, button, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton, button,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    };
    drag(Qt::RightButton, QPoint(150, 100), QPoint(260, 230)); // past the corner, below the status bar
    EXPECT_EQ(doc->Selection().rcRedEye, (Rect{150, 100, 199, 149}));
    EXPECT_TRUE(Run(CommandId::RedEyeBlack).empty()) << "repaired, not \"BIG redeye?\"";
    QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, QPoint(199, 149));

    drag(Qt::LeftButton, QPoint(100, 75), QPoint(100, 75));
    const Rect inside = doc->Selection().rcCrop;
    QMouseEvent out(QEvent::MouseMove, QPointF(-300, 75), view->mapToGlobal(QPointF(-300, 75)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &out);
    EXPECT_EQ(doc->Selection().rcCrop.left, inside.left - 100) << "moved as far as the view's left edge";
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(0, 75));
}

TEST_F(RedEyeTest, RefusalsKeepTheRedEyeBoxAndRemoveTheCropBox) {
    OpenFace();
    const Image* image = doc->WorkingImage();
    const QImage read = Working();

    ExpectRefused(Run(CommandId::RedEyeBlack),
                  "Please specify a redeye region\nby right button dragging the mouse!",
                  "No redeye to process!");

    DragRedEyeBox(150, 100, 230, 160); // dragged past the view's corner
    view->OnLButtonDown(MK_LBUTTON | MK_CONTROL, 60, 50);
    ASSERT_FALSE(doc->Selection().rcCrop.IsNull());
    ExpectRefused(Run(CommandId::RedEyeGreen), "BIG redeye?", "Redeye reduction box out of Window!");
    EXPECT_EQ(doc->Selection().rcRedEye, (Rect{150, 100, 230, 160}));
    EXPECT_TRUE(doc->Selection().rcCrop.IsNull());
    EXPECT_TRUE(ScreenMatchesState());
    EXPECT_EQ(doc->WorkingImage(), image);
    EXPECT_TRUE(Working() == read);

    // Right and bottom edges on the view's own edges are inside.
    view->OnLButtonDblClk(MK_LBUTTON, 10, 10);
    DragRedEyeBox(90, 60, 200, 150);
    EXPECT_TRUE(Run(CommandId::RedEyeBlack).empty());
    EXPECT_NE(Working().pixel(kLips), kPupil) << "circle around (144, 104), radius 55";
}
