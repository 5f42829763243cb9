#pragma once
// A fixture for the editing commands on real widgets: the application, photos written at test
// time, the working image and the display bitmap read back as 8-bit pictures.
#include "GuiTestSupport.h"
#include "app/CLumoraApp.h"
#include "core/WindowFitting.h"
#include "document/CLumoraDoc.h"
#include "frame/CMainFrame.h"
#include "imaging/MagickOps.h"
#include "view/CLumoraView.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace lumora::test {

// The working image as an 8-bit picture, y = 0 the top row.
inline QImage WorkingPixels(const Image* image) {
    if (!image)
        return {};
    const int w = static_cast<int>(image->columns), h = static_cast<int>(image->rows);
    QImage out(w, h, QImage::Format_RGB32);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        if (!ops::ReadPixelsBGR(image, 0, y, static_cast<std::size_t>(w), bgr.data()))
            return {};
        for (int x = 0; x < w; ++x)
            out.setPixel(x, y, qRgb(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]));
    }
    return out;
}

// A 24-bit display bitmap as a picture: its last stored row is the top row.
inline QImage BitmapPixels(FIBITMAP* bitmap) {
    if (!bitmap || FreeImage_GetBPP(bitmap) != 24)
        return {};
    const int w = static_cast<int>(FreeImage_GetWidth(bitmap)),
              h = static_cast<int>(FreeImage_GetHeight(bitmap));
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w; ++x)
            out.setPixel(
                x, y, qRgb(row[3 * x + FI_RGBA_RED], row[3 * x + FI_RGBA_GREEN], row[3 * x + FI_RGBA_BLUE]));
    }
    return out;
}

class EditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.InitInstance({}));
        view = app.View();
        doc = app.Document();
        frame = app.MainFrame();
    }
    void TearDown() override {
        app.ExitInstance();
        QDir::setCurrent(startDir); // browsing tests move into their folder
    }

    std::string PathOf(const QString& name) const { return (dir.path() + "/" + name).toStdString(); }

    // Opens a photo file, shows the frame and paints once, which reads the working image as soon
    // as the paint is over.
    void Open(const std::string& path) {
        // An edited photo would ask first, and the question would wait for an answer.
        ASSERT_FALSE(doc->IsModified()) << "the photo on screen is edited: use OpenDroppingEdits";
        OpenAnyway(path);
    }
    // The same, letting the edits of the photo on screen go: the question is answered Discard.
    void OpenDroppingEdits(const std::string& path) {
        ModalCloser closer(Press(QMessageBox::Discard));
        OpenAnyway(path);
    }
    void OpenAnyway(const std::string& path) {
        ASSERT_TRUE(app.OpenDocumentFile(path));
        ASSERT_NE(doc->Bitmap(), nullptr);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        view->repaint();
        QApplication::processEvents();
        ASSERT_NE(doc->WorkingImage(), nullptr);
        ASSERT_NE(doc->Baseline(), nullptr);
    }

    // Makes the view's client area exactly w x h, bars aside.
    void SetClientSize(int w, int h) {
        const int bars = frame->height() - view->height();
        frame->setFixedSize(w, h + bars);
        QApplication::processEvents();
        ASSERT_EQ(view->size(), QSize(w, h));
        view->repaint();
    }

    void Trigger(CommandId id) { frame->Action(id)->trigger(); }

    // For a ModalCloser: presses this button of a message box that has it.
    static std::function<void(QDialog*)> Press(QMessageBox::StandardButton which) {
        return [which](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                if (QAbstractButton* button = box->button(which))
                    button->click();
        };
    }

    // The frame size that window fitting gives a photo of w x h.
    QSize FittedFrame(int w, int h) const {
        const QSize screen = frame->ScreenSize();
        const Rect r = FitClientRect(screen.width(), screen.height(), true, w, h);
        return {r.Width(), r.Height()};
    }

    QImage Working() const { return WorkingPixels(doc->WorkingImage()); }
    QImage Shown() const { return BitmapPixels(doc->Bitmap()); }

    // The screen shows an edit from the working image first; the display bitmap catches up once
    // it has been painted.
    void PaintAndCatchUp() {
        view->repaint();
        EXPECT_TRUE(WaitUntil([this] { return !doc->BitmapBehind(); }));
    }

    // After every edit, once painted, the display bitmap is a 24-bit copy of the working image.
    void ExpectBitmapShowsWorking(const std::string& where) {
        SCOPED_TRACE(where);
        PaintAndCatchUp();
        ASSERT_NE(doc->Bitmap(), nullptr);
        ASSERT_NE(doc->WorkingImage(), nullptr);
        EXPECT_EQ(FreeImage_GetBPP(doc->Bitmap()), 24u);
        EXPECT_EQ(FreeImage_GetWidth(doc->Bitmap()), doc->WorkingImage()->columns);
        EXPECT_EQ(FreeImage_GetHeight(doc->Bitmap()), doc->WorkingImage()->rows);
        const QImage working = Working();
        ASSERT_FALSE(working.isNull());
        EXPECT_TRUE(Shown() == working);
    }

    QString startDir = QDir::currentPath();
    TempConfigHome home;
    QTemporaryDir dir;
    CLumoraApp app;
    CLumoraView* view = nullptr;
    CLumoraDoc* doc = nullptr;
    CMainFrame* frame = nullptr;
};

} // namespace lumora::test
