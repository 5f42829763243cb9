// The photo view on real widgets: drawing, the selection frames against the stored state, printing.
#include "../colour/ColourTestSupport.h"
#include "EditingTestSupport.h"
#include "GuiTestSupport.h"
#include "app/CLumoraApp.h"
#include "core/WindowFitting.h"
#include "document/CLumoraDoc.h"
#include "frame/CMainFrame.h"
#include "imaging/ExceptionScope.h"
#include "imaging/Handles.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEdits.h"
#include "view/BitmapImage.h"
#include "view/CLumoraView.h"
#include "view/ScreenPicture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>

using namespace lumora;
using namespace lumora::test;

namespace {

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.InitInstance({}));
        view = app.View();
        doc = app.Document();
    }
    void TearDown() override { app.ExitInstance(); }

    // Opens a w x h photo, top half red and bottom half blue, and shows it.
    void Open(int w, int h) {
        const std::string path = (dir.path() + QStringLiteral("/photo%1x%2.png").arg(w).arg(h)).toStdString();
        ASSERT_TRUE(WritePhoto(path, w, h,
                               [h](int, int y) { return y < h / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255); }));
        ASSERT_TRUE(app.OpenDocumentFile(path));
        ASSERT_NE(doc->Bitmap(), nullptr);
        app.MainFrame()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.MainFrame()));
        view->repaint();
    }

    // After every handler: the view's copy equals the stored one, each box is the one last drawn,
    // and the screen shows exactly the frames of the stored boxes.
    void CheckInvariant(const std::string& where) {
        SCOPED_TRACE(where);
        const SelectionState& s = doc->Selection();
        ASSERT_EQ(view->Selection(), s);
        ASSERT_EQ(s.rcCropLast, s.rcCrop);
        ASSERT_EQ(s.rcRedEyeLast, s.rcRedEye);
        ASSERT_TRUE(view->Overlay() == ExpectedOverlay(s, view->width(), view->height()));
    }

    TempConfigHome home;
    QTemporaryDir dir;
    CLumoraApp app;
    CLumoraView* view = nullptr;
    CLumoraDoc* doc = nullptr;
};

} // namespace

TEST_F(ViewTest, PaintStretchesThePhotoTopRowUpAndPreparesTheImages) {
    Open(150, 100); // fits, narrower than 200: the view gets 200 x 133 plus the bars
    const QImage shot = view->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, 1)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() - 2)), QColor(0, 0, 255));
    EXPECT_EQ(app.MainFrame()->width(), 200);
    EXPECT_EQ(app.MainFrame()->height(), 133 + 64);
    // Once the first paint is over, the working image is read and the baseline taken.
    EXPECT_EQ(doc->Baseline(), nullptr) << "not inside the paint";
    QApplication::processEvents();
    EXPECT_NE(doc->WorkingImage(), nullptr);
    EXPECT_NE(doc->Baseline(), nullptr);
}

TEST_F(ViewTest, EveryDepthDraws) {
    struct Case {
        const char* name;
        FREE_IMAGE_FORMAT format;
        int bpp;
    };
    const Case cases[] = {{"mono.bmp", FIF_BMP, 1},  {"four.bmp", FIF_BMP, 4}, {"grey.png", FIF_PNG, 8},
                          {"555.bmp", FIF_BMP, 16},  {"rgb.png", FIF_PNG, 24}, {"rgba.bmp", FIF_BMP, 32},
                          {"deep.tif", FIF_TIFF, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One half white, the other black, swapped from one case to the next so that a paint that
        // draws nothing cannot pass on what the last case left on the screen.
        const bool whiteLeft = (&c - cases) % 2 == 0;
        FIBITMAP* rgb = FreeImage_Allocate(64, 48, 24);
        for (int y = 0; y < 48; ++y) {
            BYTE* row = FreeImage_GetScanLine(rgb, y);
            for (int x = 0; x < 64; ++x)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = (x < 32) == whiteLeft ? 255 : 0;
        }
        FIBITMAP* converted = c.bpp == 1    ? FreeImage_Threshold(rgb, 128)
                              : c.bpp == 4  ? FreeImage_ConvertTo4Bits(rgb)
                              : c.bpp == 8  ? FreeImage_ConvertToGreyscale(rgb)
                              : c.bpp == 16 ? FreeImage_ConvertTo16Bits555(rgb)
                              : c.bpp == 32 ? FreeImage_ConvertTo32Bits(rgb)
                              : c.bpp == 48 ? FreeImage_ConvertToRGB16(rgb)
                                            : FreeImage_Clone(rgb);
        const std::string path = (dir.path() + "/" + c.name).toStdString();
        ASSERT_TRUE(FreeImage_Save(c.format, converted, path.c_str(), 0));
        FreeImage_Unload(converted);
        FreeImage_Unload(rgb);

        ASSERT_TRUE(app.OpenDocumentFile(path));
        ASSERT_NE(doc->Bitmap(), nullptr);
        EXPECT_EQ(FreeImage_GetBPP(doc->Bitmap()), static_cast<unsigned>(c.bpp));
        app.MainFrame()->show();
        for (int paint = 0; paint < 2; ++paint) { // the second paint reuses any converted copy
            const QImage shot = view->grab().toImage();
            const QColor white(255, 255, 255), black(0, 0, 0);
            EXPECT_EQ(QColor(shot.pixel(2, shot.height() / 2)), whiteLeft ? white : black);
            EXPECT_EQ(QColor(shot.pixel(shot.width() - 3, shot.height() / 2)), whiteLeft ? black : white);
        }
    }
}

// What the view keeps from the display bitmap (the 24-bit copy of a 4-bit or 48-bit one) follows the
// document's revision: a change the view was not told about directly still shows at the next paint.
TEST_F(ViewTest, TheDisplayCopyFollowsTheDocumentsRevision) {
    for (const auto& [name, bpp] : {std::pair{"a.bmp", 4}, std::pair{"b.bmp", 4}, std::pair{"c.tif", 48}}) {
        const bool white = name[0] != 'b';
        FIBITMAP* rgb = FreeImage_Allocate(64, 48, 24);
        for (int y = 0; y < 48; ++y)
            std::memset(FreeImage_GetScanLine(rgb, y), white ? 255 : 0, 64 * 3);
        FIBITMAP* deep = bpp == 4 ? FreeImage_ConvertTo4Bits(rgb) : FreeImage_ConvertToRGB16(rgb);
        ASSERT_TRUE(FreeImage_Save(bpp == 4 ? FIF_BMP : FIF_TIFF, deep,
                                   (dir.path() + "/" + name).toStdString().c_str(), 0));
        FreeImage_Unload(deep);
        FreeImage_Unload(rgb);
    }
    Open(64, 48);
    // The grey level in the middle of the view.
    const auto shown = [&] {
        return qGray(view->grab().toImage().pixel(view->width() / 2, view->height() / 2));
    };
    constexpr int kWhite = 248, kBlack = 8; // at least, at most
    ASSERT_TRUE(doc->OnOpenDocument((dir.path() + "/a.bmp").toStdString()));
    EXPECT_GE(shown(), kWhite);
    const std::uint64_t before = doc->Revision();
    ASSERT_TRUE(doc->OnOpenDocument((dir.path() + "/b.bmp").toStdString())); // same size and depth
    EXPECT_GT(doc->Revision(), before);
    EXPECT_LE(shown(), kBlack);
    ASSERT_TRUE(doc->OnOpenDocument((dir.path() + "/c.tif").toStdString()));
    EXPECT_GE(shown(), kWhite);
    ASSERT_TRUE(doc->EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); }));
    // An enlargement draws the bitmap's own pixels, and a paint never catches them up: the edit
    // left none behind.
    EXPECT_FALSE(doc->BitmapBehind());
    EXPECT_LE(shown(), kBlack);
}

// The view asks for the client rectangle that fits the photo; it does not place any window itself.
TEST_F(ViewTest, TheViewRequestsItsClientRectangle) {
    CLumoraDoc alone;
    CLumoraView free(&alone);
    std::vector<Rect> asked;
    QObject::connect(&free, &CLumoraView::ClientRectRequested, [&](const Rect& r) { asked.push_back(r); });
    const QSize screen = app.MainFrame()->ScreenSize();
    free.OnInitialUpdate();
    const std::string path = (dir.path() + "/wide.png").toStdString();
    ASSERT_TRUE(WritePhoto(path, 300, 200, [](int, int) { return qRgb(9, 9, 9); }));
    ASSERT_TRUE(alone.OnOpenDocument(path));
    free.OnInitialUpdate();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], FitClientRect(screen.width(), screen.height(), false, 0, 0));
    EXPECT_EQ(asked[1], FitClientRect(screen.width(), screen.height(), true, 300, 200));
}

TEST_F(ViewTest, EdgeCaseSequences) {
    Open(640, 480); // landscape
    const int cx = view->width() / 2, cy = view->height() / 2;
    const SelectionState& s = doc->Selection();

    view->OnLButtonDown(MK_LBUTTON, cx, cy);
    EXPECT_TRUE(view->Overlay().IsEmpty()) << "a plain press shows nothing";
    view->OnMouseMove(MK_LBUTTON, cx, cy);
    EXPECT_EQ(s.nCropUnit, 110);
    EXPECT_EQ(s.rcCrop, (Rect{cx - 330, cy - 220, cx + 330, cy + 220}));
    EXPECT_EQ(s.bCropTracking, 1);
    CheckInvariant("created");

    view->OnMouseMove(0, cx + 50, cy + 20); // no button: the box stays
    EXPECT_EQ(s.rcCrop, (Rect{cx - 330, cy - 220, cx + 330, cy + 220}));
    view->OnMouseMove(MK_CONTROL, cx + 50, cy + 20); // Ctrl alone drags: it jumps to the pointer
    EXPECT_EQ(s.rcCrop, (Rect{cx - 280, cy - 200, cx + 380, cy + 240}));
    CheckInvariant("jumped");

    view->OnLButtonDblClk(MK_LBUTTON | MK_CONTROL, cx, cy); // +2 only for the message itself
    EXPECT_EQ(s.nCropUnit, 112);
    view->OnLButtonDblClk(MK_LBUTTON, cx, cy);
    EXPECT_EQ(s, SelectionState{});
    CheckInvariant("cleared");

    // A Ctrl click before any drag: unit 92, not tracking; the first drag adds 20.
    view->OnLButtonDown(MK_LBUTTON | MK_CONTROL, cx, cy);
    EXPECT_EQ(s.nCropUnit, 92);
    EXPECT_EQ(s.bCropTracking, 0);
    view->OnMouseMove(MK_LBUTTON, cx, cy);
    EXPECT_EQ(s.nCropUnit, 112);
    CheckInvariant("after Ctrl click");

    // 45 + 11 shrink steps reach unit 0: a single point, nothing on screen.
    for (int i = 0; i < 56; ++i)
        view->OnRButtonDown(MK_RBUTTON | MK_CONTROL, cx, cy);
    EXPECT_EQ(s.nCropUnit, 0);
    EXPECT_TRUE(view->Overlay().IsEmpty());
    view->OnRButtonDown(MK_RBUTTON | MK_CONTROL, cx, cy); // negative: corners swapped, drawn
    EXPECT_FALSE(view->Overlay().IsEmpty());
    CheckInvariant("negative unit");

    // The red-eye box: only to the lower right of the anchor; the crop box goes at every move.
    view->OnRButtonDown(MK_RBUTTON, 100, 100);
    view->OnMouseMove(MK_RBUTTON, 120, 110);
    EXPECT_EQ(s.rcRedEye, (Rect{100, 100, 120, 110}));
    EXPECT_TRUE(s.rcCrop.IsNull());
    view->OnMouseMove(MK_RBUTTON, 90, 130);
    EXPECT_EQ(s.rcRedEye, (Rect{100, 100, 120, 110}));
    view->OnRButtonDown(MK_RBUTTON, 200, 200); // a new anchor keeps the old box
    EXPECT_EQ(s.rcRedEye, (Rect{100, 100, 120, 110}));
    view->OnLButtonDown(MK_LBUTTON | MK_CONTROL, cx, cy); // both boxes at once
    EXPECT_FALSE(s.rcCrop.IsNull());
    CheckInvariant("both boxes");

    // Both buttons held: the screen still shows exactly what is stored.
    view->OnMouseMove(MK_LBUTTON | MK_RBUTTON, cx + 5, cy + 5);
    CheckInvariant("two buttons");

    // A repaint removes both boxes.
    view->repaint();
    EXPECT_EQ(s, SelectionState{});
    EXPECT_TRUE(view->Overlay().IsEmpty());
}

TEST_F(ViewTest, PortraitBoxAndNoPhoto) {
    view->OnMouseMove(MK_LBUTTON, 10, 10); // no photo: ignored
    EXPECT_EQ(doc->Selection(), SelectionState{});
    Open(480, 640);
    const int cx = view->width() / 2, cy = view->height() / 2;
    view->OnMouseMove(MK_LBUTTON, cx, cy);
    EXPECT_EQ(doc->Selection().nCropUnit, 90);
    EXPECT_EQ(doc->Selection().rcCrop, (Rect{cx - 180, cy - 270, cx + 180, cy + 270}));
    CheckInvariant("portrait");
}

TEST_F(ViewTest, RandomEventSequencesKeepTheScreenInStepWithTheState) {
    std::mt19937 random(20261212);
    const unsigned flagChoices[] = {0,
                                    MK_LBUTTON,
                                    MK_RBUTTON,
                                    MK_CONTROL,
                                    MK_LBUTTON | MK_CONTROL,
                                    MK_RBUTTON | MK_CONTROL,
                                    MK_LBUTTON | MK_RBUTTON,
                                    MK_LBUTTON | MK_RBUTTON | MK_CONTROL};
    int shown = 0; // steps that ended with a frame on screen: the sequences must reach them
    for (auto [w, h] : {std::pair{640, 480}, std::pair{300, 600}, std::pair{500, 500}}) {
        Open(w, h);
        const int vw = view->width(), vh = view->height();
        std::uniform_int_distribution<int> px(-60, vw + 60), py(-60, vh + 60), pick(0, 99);
        for (int i = 0; i < 2500; ++i) {
            const unsigned flags = flagChoices[random() % std::size(flagChoices)];
            const int x = px(random), y = py(random);
            const int what = pick(random);
            std::string step = std::to_string(w) + "x" + std::to_string(h) + " #" + std::to_string(i);
            if (what < 55)
                view->OnMouseMove(flags, x, y);
            else if (what < 70)
                view->OnLButtonDown(flags | MK_LBUTTON, x, y);
            else if (what < 85)
                view->OnRButtonDown(flags | MK_RBUTTON, x, y);
            else if (what < 91)
                view->OnLButtonDblClk(flags | MK_LBUTTON, x, y);
            else if (what < 97)
                view->OnRButtonDblClk(flags | MK_RBUTTON, x, y);
            else
                view->repaint();
            CheckInvariant(step);
            if (HasFatalFailure())
                return;
            shown += view->Overlay().IsEmpty() ? 0 : 1;
        }
    }
    EXPECT_GT(shown, 3000);
}

namespace {

// The bounding box of the pixels that satisfy is.
template <typename Is>
QRect BoxOf(const QImage& image, Is is) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (is(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

bool IsPhoto(QRgb p) { // the test photo is pure red over pure blue
    return (qRed(p) > 200 || qBlue(p) > 200) && qGreen(p) < 60;
}

} // namespace

TEST_F(ViewTest, PrintFillsThePrintableAreaWithTheViewsProportionsCentred) {
    Open(600, 400);
    // The photo on paper: as large as the printable area allows, proportions of the view, centred
    // in the printable area. dpi 150 rendering of a 300 dpi page.
    struct Page {
        QPageLayout::Orientation orientation;
        QMarginsF marginsMm;
    };
    for (const Page& page :
         {Page{QPageLayout::Portrait, {10, 20, 10, 10}}, Page{QPageLayout::Landscape, {5, 5, 40, 5}}}) {
        SCOPED_TRACE(page.orientation);
        const QString pdf = dir.path() + QStringLiteral("/page%1.pdf").arg(int(page.orientation));
        QPrinter printer(QPrinter::HighResolution);
        PrintToPdf(printer, pdf, page.orientation);
        printer.setPageMargins(page.marginsMm, QPageLayout::Millimeter);
        view->PrintPage(printer);

        const QImage rendered = RenderPdf(pdf, 150);
        ASSERT_FALSE(rendered.isNull());
        const QRect box = BoxOf(rendered, IsPhoto);
        const QRectF area = printer.pageLayout().paintRect(QPageLayout::Inch);
        const QRectF printable(area.topLeft() * 150, area.size() * 150);
        // It touches two opposite sides of the printable area and is centred between the others.
        const bool widthBound = std::abs(box.width() - printable.width()) <= 4;
        EXPECT_TRUE(widthBound || std::abs(box.height() - printable.height()) <= 4)
            << box.width() << "x" << box.height() << " in " << printable.width() << "x" << printable.height();
        EXPECT_NEAR(double(box.width()) / box.height(), double(view->width()) / view->height(), 0.01);
        EXPECT_NEAR(box.center().x(), printable.center().x(), 2);
        EXPECT_NEAR(box.center().y(), printable.center().y(), 2);
    }
}

TEST_F(ViewTest, FilePrintOffersAPdfFileWithoutAnyPrinterAndPreviewShowsTheSamePage) {
    Open(600, 400);
    const QString pdf = dir.path() + "/printed.pdf";
    // File > Print: the dialog, sent to a PDF file as a user without a printer would.
    QString destinations;
    auto closer = std::make_unique<ModalCloser>([&](QDialog* dialog) {
        auto* printers = dialog->findChild<QComboBox*>("printers");
        auto* file = dialog->findChild<QLineEdit*>("filename");
        ASSERT_TRUE(printers && file);
        for (int i = 0; i < printers->count(); ++i)
            destinations += printers->itemText(i) + ";";
        const int pdfEntry = printers->findText("Print to File (PDF)");
        ASSERT_NE(pdfEntry, -1) << destinations.toStdString();
        printers->setCurrentIndex(pdfEntry);
        file->setText(pdf);
        dialog->accept();
    });
    app.MainFrame()->Action(CommandId::FilePrint)->trigger();
    ASSERT_EQ(closer->Seen().size(), 1u);
    EXPECT_EQ(closer->Seen()[0].title, "Print") << "the dialog, and no message";
    closer.reset();
    const QImage printed = RenderPdf(pdf, 100);
    ASSERT_FALSE(printed.isNull()) << destinations.toStdString();
    const QRect onPaper = BoxOf(printed, IsPhoto);
    // Most of the paper's width: a 600-pixel-wide view is far more than 1.5 inches wide.
    EXPECT_GT(onPaper.width(), printed.width() * 3 / 4);
    EXPECT_NEAR(onPaper.center().x(), printed.width() / 2.0, printed.width() / 20.0);

    // Print preview: the same page, the photo covering the same share of it.
    QRectF shownPage, shownPhoto;
    ModalCloser previewCloser([&](QDialog* dialog) {
        auto* preview = dialog->findChild<QPrintPreviewWidget*>();
        ASSERT_NE(preview, nullptr);
        preview->setViewMode(QPrintPreviewWidget::SinglePageView);
        preview->fitInView();
        QApplication::processEvents();
        const QImage shot = preview->grab().toImage();
        shownPage = BoxOf(shot, [](QRgb p) { return p == qRgb(255, 255, 255); });
        shownPhoto = BoxOf(shot, IsPhoto);
    });
    app.MainFrame()->Action(CommandId::FilePrintPreview)->trigger();
    ASSERT_FALSE(shownPage.isEmpty());
    EXPECT_NEAR(shownPhoto.width() / shownPage.width(), double(onPaper.width()) / printed.width(), 0.03);
    EXPECT_NEAR(shownPhoto.height() / shownPage.height(), double(onPaper.height()) / printed.height(), 0.03);
}

TEST_F(ViewTest, PreviewPageCountIsKeptOnceChosen) {
    Open(200, 150);
    // One preview in which the user picks these page counts in turn (none: only looks).
    auto preview = [this](std::vector<QPrintPreviewWidget::ViewMode> picks) {
        ModalCloser closer([picks](QDialog* dialog) {
            if (auto* widget = dialog->findChild<QPrintPreviewWidget*>())
                for (const auto mode : picks)
                    widget->setViewMode(mode);
        });
        app.MainFrame()->Action(CommandId::FilePrintPreview)->trigger();
        return closer.Seen();
    };
    using Mode = QPrintPreviewWidget::ViewMode;
    // Looking without choosing keeps the count unset, so nothing is written at exit.
    ASSERT_EQ(preview({}).size(), 1u);
    EXPECT_EQ(app.PreviewPages(), 0);
    // From none, two pages then one: the last pick counts, even though it is the first view.
    preview({Mode::FacingPagesView, Mode::SinglePageView});
    EXPECT_EQ(app.PreviewPages(), 1);
    preview({Mode::FacingPagesView});
    EXPECT_EQ(app.PreviewPages(), 2);
    preview({}); // looking again keeps it
    EXPECT_EQ(app.PreviewPages(), 2);
    preview({Mode::SinglePageView});
    EXPECT_EQ(app.PreviewPages(), 1);
}

// What the screen shows of a photo larger than the view: an area-averaged reduction, so that fine
// detail does not fold into moiré. A zone plate (rings whose frequency rises to the limit at the
// corners) is compared with an exact box-filtered reduction; a photo smaller than the view is
// enlarged smoothly, not in blocks.
namespace {

double ZonePlate(int x, int y, int width, int height) {
    const double dx = x - width / 2.0, dy = y - height / 2.0;
    const double diagonal = std::hypot(width / 2.0, height / 2.0);
    // Local frequency r / (2 * diagonal) cycles a pixel: half a cycle (the limit) at the corners.
    return 127.5 + 127.5 * std::cos(M_PI * (dx * dx + dy * dy) / (2.0 * diagonal));
}

// The exact mean of the photo's pixels under each screen pixel, in doubles.
std::vector<double> BoxReduction(const std::vector<double>& photo, int w, int h, int tw, int th) {
    std::vector<double> out(std::size_t(tw) * std::size_t(th));
    const double sx = double(w) / tw, sy = double(h) / th;
    for (int ty = 0; ty < th; ++ty)
        for (int tx = 0; tx < tw; ++tx) {
            double sum = 0;
            for (int y = int(ty * sy); y < h && y < (ty + 1) * sy; ++y) {
                const double wy = std::min<double>(y + 1, (ty + 1) * sy) - std::max<double>(y, ty * sy);
                for (int x = int(tx * sx); x < w && x < (tx + 1) * sx; ++x) {
                    const double wx = std::min<double>(x + 1, (tx + 1) * sx) - std::max<double>(x, tx * sx);
                    sum += wx * wy * photo[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                }
            }
            out[std::size_t(ty) * std::size_t(tw) + std::size_t(tx)] = sum / (sx * sy);
        }
    return out;
}

// How far apart two pictures of one size are, over red, green and blue: the largest difference
// and the mean one, in levels.
struct PictureDifference {
    int worst = 0;
    double mean = 0;
};
PictureDifference Difference(const QImage& one, const QImage& other) {
    PictureDifference d;
    double total = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y), b = other.pixel(x, y);
            for (const int apart : {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))}) {
                d.worst = std::max(d.worst, apart);
                total += apart;
            }
        }
    d.mean = total / (3.0 * std::max(1, one.width() * one.height()));
    return d;
}

} // namespace

TEST(ScreenPictureTest, APhotoLargerThanTheViewIsAreaAveragedOnTheScreen) {
    const int w = 1800, h = 1200;
    std::vector<double> plate(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            plate[std::size_t(y) * w + std::size_t(x)] = std::round(ZonePlate(x, y, w, h));
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool grey; // an 8-bit grey photo takes the converting path
        int viewW, viewH;
    } const cases[] = {
        {"24 bits, 4.2 times smaller", false, 431, 287},
        {"8-bit grey, 3 times smaller", true, 600, 400},
        {"24 bits, stretched unevenly", false, 977, 263},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path() + "/" + c.name + ".png").toStdString();
        BitmapPtr bitmap(FreeImage_Allocate(w, h, 24));
        for (int y = 0; y < h; ++y) {
            BYTE* row = FreeImage_GetScanLine(bitmap.get(), h - 1 - y);
            for (int x = 0; x < w; ++x)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] =
                    BYTE(plate[std::size_t(y) * w + std::size_t(x)]);
        }
        if (c.grey)
            bitmap.reset(FreeImage_ConvertToGreyscale(bitmap.get()));
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap.get(), path.c_str(), 0));
        CLumoraDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path));
        ASSERT_EQ(FreeImage_GetBPP(doc.Bitmap()), c.grey ? 8u : 24u);
        CLumoraView view(&doc);
        view.resize(c.viewW, c.viewH);
        QImage shot(c.viewW, c.viewH, QImage::Format_RGB32);
        view.render(&shot);
        const std::vector<double> expected = BoxReduction(plate, w, h, c.viewW, c.viewH);
        double squared = 0;
        for (int y = 0; y < c.viewH; ++y)
            for (int x = 0; x < c.viewW; ++x) {
                const QRgb p = shot.pixel(x, y);
                const double e = expected[std::size_t(y) * c.viewW + std::size_t(x)];
                for (const int v : {qRed(p), qGreen(p), qBlue(p)})
                    squared += (v - e) * (v - e);
            }
        const double mse = squared / (3.0 * c.viewW * c.viewH);
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
        EXPECT_GE(psnr, 25.0);
        // The same picture, from the cache, on the next paint.
        QImage again(c.viewW, c.viewH, QImage::Format_RGB32);
        view.render(&again);
        EXPECT_EQ(again, shot);
    }
}

// Every screen pixel is the mean of what it covers, rounded to the nearest level, to the last
// level: checked against whole-number arithmetic for 8-bit pictures (alpha averaged
// premultiplied) and 16-bit working images, with spans of one to many rows and columns.
TEST(ScreenPictureTest, TheReductionIsTheRoundedMeanOfWhatEachScreenPixelCovers) {
    // The part of source pixel i under screen pixel j, in units of 1/(src * dst).
    const auto overlap = [](int i, int j, int src, int dst) -> std::uint64_t {
        const std::int64_t lo = std::max<std::int64_t>(std::int64_t(i) * dst, std::int64_t(j) * src),
                           hi = std::min<std::int64_t>(std::int64_t(i + 1) * dst, std::int64_t(j + 1) * src);
        return std::uint64_t(std::max<std::int64_t>(0, hi - lo));
    };
    struct Case {
        const char* name;
        int w, h, tw, th;
        bool alpha;
    } const cases[] = {
        {"small, uneven", 40, 30, 7, 5, false},
        {"tall spans: many groups of rows", 13, 203, 4, 9, false},
        {"nearly one to one", 1000, 3, 999, 2, false},
        {"one screen pixel", 17, 11, 1, 1, false},
        {"transparency", 50, 50, 6, 7, true},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 16-bit samples, blue, green, red, alpha; the 8-bit picture has their high bytes.
        std::vector<std::uint16_t> samples(std::size_t(c.w) * std::size_t(c.h) * 4);
        for (std::uint16_t& v : samples)
            v = std::uint16_t(random());
        QImage picture(c.w, c.h, c.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const std::uint16_t* p = &samples[(std::size_t(y) * std::size_t(c.w) + std::size_t(x)) * 4];
                const int a = c.alpha ? p[3] >> 8 : 255;
                // Premultiplied: no colour above its alpha.
                picture.setPixel(x, y, qRgba(std::min(p[2] >> 8, a), std::min(p[1] >> 8, a), std::min(p[0] >> 8, a), a));
            }
        const auto expected = [&](int tx, int ty, int channel, bool wide) {
            std::uint64_t sum = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const std::uint64_t weight = overlap(x, tx, c.w, c.tw) * overlap(y, ty, c.h, c.th);
                    if (!weight)
                        continue;
                    std::uint64_t v = 0;
                    if (wide) {
                        const std::uint16_t* s = &samples[(std::size_t(y) * std::size_t(c.w) + std::size_t(x)) * 4];
                        v = s[channel];
                        // MagickCore's pixels are not premultiplied; the reduction premultiplies them.
                        if (c.alpha && channel < 3)
                            v = (std::uint64_t(s[channel]) * s[3] + 32767) / 65535;
                    } else {
                        const QRgb p = picture.pixel(x, y);
                        v = std::uint64_t(channel == 0 ? qBlue(p) : channel == 1 ? qGreen(p) : channel == 2 ? qRed(p) : qAlpha(p));
                    }
                    sum += weight * v;
                }
            const std::uint64_t whole = std::uint64_t(c.w) * std::uint64_t(c.h) * (wide ? 257u : 1u);
            return int((sum + whole / 2) / whole);
        };
        const auto check = [&](const QImage& reduced, bool wide, int channels) {
            ASSERT_EQ(reduced.size(), QSize(c.tw, c.th));
            int wrong = 0;
            for (int ty = 0; ty < c.th; ++ty)
                for (int tx = 0; tx < c.tw; ++tx) {
                    const QRgb p = reduced.pixel(tx, ty);
                    const int got[4] = {qBlue(p), qGreen(p), qRed(p), qAlpha(p)};
                    for (int channel = 0; channel < channels; ++channel)
                        wrong += got[channel] != expected(tx, ty, channel, wide);
                }
            EXPECT_EQ(wrong, 0);
        };
        check(AreaAverage(picture, QSize(c.tw, c.th), false), false, c.alpha ? 4 : 3);
        // The working image, with its alpha or without (the fourth sample skipped).
        ExceptionScope error;
        ImagePtr image(ConstituteImage(std::size_t(c.w), std::size_t(c.h), c.alpha ? "BGRA" : "BGRP", ShortPixel,
                                       samples.data(), error.get()));
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(HasAlpha(image.get()), c.alpha);
        check(AreaAverage(image.get(), QSize(c.tw, c.th)), true, c.alpha ? 4 : 3);
    }
}

TEST(ScreenPictureTest, APhotoSmallerThanTheViewIsEnlargedSmoothly) {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/small.png").toStdString();
    // Black and white columns: blocks of 20 screen pixels when enlarged without smoothing.
    ASSERT_TRUE(
        WritePhoto(path, 20, 10, [](int x, int) { return x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); }));
    CLumoraDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    CLumoraView view(&doc);
    view.resize(400, 200);
    QImage shot(400, 200, QImage::Format_RGB32);
    view.render(&shot);
    std::set<int> levels;
    for (int x = 0; x < 400; ++x)
        levels.insert(qGreen(shot.pixel(x, 100)));
    EXPECT_GT(levels.size(), 10u) << "steps between the columns, not two levels";
}

// Just after an edit the screen is reduced from the working image itself, before the display
// bitmap has caught up; what it shows must be what the caught-up bitmap gives, and a save or a
// print made before any paint must hold the edit.
TEST(ScreenPictureTest, AnEditIsDrawnFromTheWorkingImageAndTheBitmapCatchesUpAfter) {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/colours.png").toStdString();
    const int w = 1800, h = 1200; // more than a million pixels: reduced on every core
    std::mt19937 noise(7);
    ASSERT_TRUE(WritePhoto(path, w, h, [&noise](int x, int y) {
        const int grain = int(noise() % 41) - 20;
        return qRgb(std::clamp(x * 255 / 1799 + grain, 0, 255), std::clamp(y * 255 / 1199 - grain, 0, 255),
                    (x / 7 + y / 5) % 2 ? 230 : 25);
    }));
    const struct {
        const char* name;
        CommandId edit;
        bool turns; // the bitmap takes the new shape at once
    } cases[] = {{"Negative", CommandId::Negative, false}, {"Sepia", CommandId::Sepia, false},
                 {"Rotate Right", CommandId::RotateRight, true}, {"Flip", CommandId::Flip, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLumoraDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path));
        CLumoraView view(&doc);
        view.resize(431, 287);
        QImage shot(view.size(), QImage::Format_RGB32);
        view.render(&shot);
        ASSERT_TRUE(doc.PrepareImages());
        // A photo read over an Undo not yet caught up owes nothing.
        ASSERT_TRUE(doc.RestoreBaseline());
        ASSERT_TRUE(doc.BitmapBehind());
        ASSERT_TRUE(doc.OnOpenDocument(path));
        EXPECT_FALSE(doc.BitmapBehind());
        ASSERT_TRUE(doc.PrepareImages());

        ASSERT_TRUE(doc.ApplyEdit(*FindPhotoEdit(c.edit)));
        ASSERT_TRUE(doc.BitmapBehind());
        EXPECT_EQ(FreeImage_GetWidth(doc.Bitmap()), doc.WorkingImage()->columns);
        EXPECT_EQ(FreeImage_GetHeight(doc.Bitmap()), doc.WorkingImage()->rows);
        view.render(&shot);
        EXPECT_TRUE(doc.BitmapBehind()); // the paint itself leaves the copy for later

        // Saved before any catch-up: the file holds the edit.
        const std::string saved = (dir.path() + "/saved.bmp").toStdString();
        ASSERT_TRUE(doc.SavePhoto("saved.bmp", saved));
        EXPECT_FALSE(doc.BitmapBehind());
        BitmapPtr back(FreeImage_Load(FIF_BMP, saved.c_str(), 0));
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(BitmapPixels(back.get()) == WorkingPixels(doc.WorkingImage()));

        // The caught-up bitmap, reduced, is what was on screen, to a level.
        DisplayCopy copy;
        const QImage fromBitmap = AreaAverage(WrapBitmap(doc.Bitmap(), copy), shot.size(), true);
        ASSERT_EQ(fromBitmap.size(), shot.size());
        EXPECT_LE(Difference(shot, fromBitmap).worst, 1);

    }
}

// Negative, Flip and Flop are shown as the picture before them changed the same way, without a
// reduction of the photo. Whatever the photo, what it shows must be what a view reducing the
// edited photo shows, to a level: with a profile (its colours converted after), with
// transparency (laid over a checkerboard before), after a resize, and twice over.
TEST(ScreenPictureTest, AnEditMadeOnThePictureShowsWhatTheEditedPhotoReducesTo) {
    QTemporaryDir dir;
    const int w = 1800, h = 1200;
    std::mt19937 noise(11);
    std::vector<QRgb> colours(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int grain = int(noise() % 31) - 15;
            colours[std::size_t(y) * w + std::size_t(x)] =
                qRgba(std::clamp(x * 255 / (w - 1) + grain, 0, 255), std::clamp(y * 255 / (h - 1) - grain, 0, 255),
                      (x / 9 + y / 7) % 2 ? 220 : 35, std::clamp(40 + (x + y) * 215 / (w + h), 0, 255));
        }
    const auto write = [&](const std::string& path, bool alpha, const std::vector<std::uint8_t>& profile) {
        BitmapPtr bitmap(FreeImage_Allocate(w, h, alpha ? 32 : 24));
        const int step = alpha ? 4 : 3;
        for (int y = 0; y < h; ++y) {
            BYTE* row = FreeImage_GetScanLine(bitmap.get(), h - 1 - y);
            for (int x = 0; x < w; ++x) {
                const QRgb c = colours[std::size_t(y) * w + std::size_t(x)];
                row[step * x + FI_RGBA_RED] = BYTE(qRed(c));
                row[step * x + FI_RGBA_GREEN] = BYTE(qGreen(c));
                row[step * x + FI_RGBA_BLUE] = BYTE(qBlue(c));
                if (alpha)
                    row[step * x + FI_RGBA_ALPHA] = BYTE(qAlpha(c));
            }
        }
        if (!profile.empty())
            FreeImage_CreateICCProfile(bitmap.get(), const_cast<std::uint8_t*>(profile.data()), long(profile.size()));
        return FreeImage_Save(FIF_PNG, bitmap.get(), path.c_str(), 0);
    };
    const struct {
        const char* name;
        CommandId edit;
        bool alpha, p3;
        QSize resizedTo; // before the edit, with no paint between
        int times;
        bool fromPicture; // the document offers the picture before: the bitmap kept its shape
    } cases[] = {
        {"Negative, the first edit after the open", CommandId::Negative, false, false, {}, 1, true},
        {"Negative, Display P3", CommandId::Negative, false, true, {}, 1, true},
        {"Negative, transparency: the bitmap takes a new shape", CommandId::Negative, true, false, {}, 1, false},
        {"Negative, resized before the edit", CommandId::Negative, false, false, {600, 400}, 1, true},
        {"Negative twice: the photo as it was", CommandId::Negative, false, true, {}, 2, true},
        {"Flip", CommandId::Flip, false, false, {}, 1, true},
        {"Flip twice, Display P3", CommandId::Flip, false, true, {}, 2, true},
        {"Flip, transparency", CommandId::Flip, true, false, {}, 1, false},
        {"Flop, resized before the edit", CommandId::Flop, false, false, {600, 400}, 1, true},
        {"Flop twice", CommandId::Flop, false, false, {}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path() + "/" + QString::number(&c - cases) + ".png").toStdString();
        ASSERT_TRUE(write(path, c.alpha, c.p3 ? P3Profile() : std::vector<std::uint8_t>{}));
        CLumoraDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path));
        CLumoraView view(&doc);
        view.resize(431, 287);
        QImage before(view.size(), QImage::Format_RGB32);
        view.render(&before);
        ASSERT_TRUE(doc.PrepareImages());
        if (!c.resizedTo.isEmpty())
            view.resize(c.resizedTo);
        for (int k = 0; k < c.times; ++k) {
            ASSERT_TRUE(doc.ApplyEdit(*FindPhotoEdit(c.edit)));
            EXPECT_EQ(doc.DerivedFrom().of != 0, c.fromPicture || k > 0);
            QImage shot(view.size(), QImage::Format_RGB32);
            view.render(&shot);
            // A view new to the photo reduces the negative's pixels themselves.
            CLumoraView fresh(&doc);
            fresh.resize(view.size());
            QImage expected(view.size(), QImage::Format_RGB32);
            fresh.render(&expected);
            // A level apart where a mean fell exactly halfway; with P3, a level before the
            // conversion to the screen is up to five after it, where the colour lies outside sRGB.
            const PictureDifference apart = Difference(shot, expected);
            EXPECT_LE(apart.worst, c.p3 ? 6 : 1) << "after " << k + 1 << " edits";
            EXPECT_LE(apart.mean, 0.01) << "after " << k + 1 << " edits";
            if (k == 1) {
                EXPECT_EQ(shot, before);
            }
        }
    }
}
