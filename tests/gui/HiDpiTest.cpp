// On a screen of two device pixels per pixel (QT_SCALE_FACTOR=2): the toolbar and the About
// picture are drawn at the screen's resolution, the photo is shown from its own pixels, and
// window fitting works in the screen's logical pixels. Skipped at any other scale.
#include "Artwork.h"
#include "EditingTestSupport.h"
#include "app/CAboutDlg.h"

#include <QLabel>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

using namespace lumora;
using namespace lumora::test;

namespace {

class HiDpiTest : public EditingTest {
protected:
    void SetUp() override {
        if (qApp->devicePixelRatio() != 2.0)
            GTEST_SKIP() << "runs with QT_SCALE_FACTOR=2 (ctest: gui.HiDpi)";
        EditingTest::SetUp();
    }
};

} // namespace

TEST_F(HiDpiTest, ToolbarAndAboutPictureAreDrawnAtTheScreensResolution) {
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    int buttons = 0;
    for (QToolButton* button : frame->ToolBar()->findChildren<QToolButton*>()) {
        if (!button->defaultAction() || button->icon().isNull())
            continue;
        ++buttons;
        SCOPED_TRACE(button->defaultAction()->toolTip().toStdString());
        // What the button paints with: a pixmap of the screen's pixels, not a 100 % one that
        // the style would enlarge.
        const QPixmap shown = button->icon().pixmap(button->iconSize(), button->devicePixelRatioF());
        EXPECT_EQ(shown.devicePixelRatio(), 2.0);
        EXPECT_EQ(shown.size(), button->iconSize() * 2);
        // Drawn anew, not the small art doubled: edges a single device pixel wide exist.
        const QImage small = button->icon().pixmap(button->iconSize(), 1.0).toImage();
        EXPECT_NE(shown.toImage().convertToFormat(QImage::Format_ARGB32),
                  small.scaled(small.size() * 2).convertToFormat(QImage::Format_ARGB32));
    }
    EXPECT_EQ(buttons, kToolbarCellCount);

    CAboutDlg about(frame);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    const QLabel* picture = nullptr;
    for (const QLabel* label : about.findChildren<QLabel*>())
        if (!label->pixmap().isNull())
            picture = label;
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().devicePixelRatio(), 2.0);
    EXPECT_EQ(picture->pixmap().size(), QSize(480, 360));
    EXPECT_EQ(picture->size(), QSize(240, 180)) << "the same place in the dialog as at 100 %";
}

TEST_F(HiDpiTest, ThePhotoIsShownFromItsOwnPixelsAndTheWindowFitsInLogicalPixels) {
    // One-pixel stripes: at the screen's resolution they stay; drawn at logical pixels and
    // enlarged they would be grey.
    const int w = 400, h = 300;
    const std::string path = PathOf("stripes.png");
    ASSERT_TRUE(WritePhoto(
        path, w, h, [](int x, int y) { return (x + y / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); }));
    Open(path);
    // Window fitting in the screen's logical pixels: centred on the logical screen.
    const QRect screen = frame->screen()->geometry();
    EXPECT_EQ(frame->size(), FittedFrame(w, h));
    EXPECT_NEAR(frame->geometry().center().x(), screen.center().x(), 2);
    EXPECT_TRUE(screen.contains(frame->geometry())) << "logical, not device pixels";

    // A view of half the photo's size in logical pixels has exactly its pixels.
    SetClientSize(w / 2, h / 2);
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(w, h));
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (qGray(shown.pixel(x, y)) != ((x + y / 2) % 2 ? 255 : 0))
                ++wrong;
    EXPECT_EQ(wrong, 0);
}
