// Transparency shows as transparency: a photo with alpha is drawn over a neutral checkerboard on
// screen and in print preview, over white on paper; a photo without alpha is drawn as before.
#include "EditingTestSupport.h"
#include "view/ScreenPicture.h"

#include <QPrintPreviewWidget>

#include <functional>

using namespace lumora;
using namespace lumora::test;

namespace {

constexpr QRgb kBlue = qRgb(20, 40, 230);
constexpr QRgb kUnder = qRgb(240, 10, 10); // the colour left under transparent pixels: never seen

// Where a photo's pixel x of w lies: the left half transparent, the right half opaque blue; with
// `partial`, the middle of the right half is blue at alpha 128.
enum class Part { Clear, Half, Opaque };
Part PartAt(int x, int w, bool partial) {
    if (x < w / 2)
        return Part::Clear;
    return partial && x >= 5 * w / 8 && x < 7 * w / 8 ? Part::Half : Part::Opaque;
}

using Writer = std::function<bool(const std::string& path, int w, int h)>;

// 8 bits a channel with alpha, as PNG, TIFF or WebP.
Writer Rgba32(FREE_IMAGE_FORMAT format, int flags = 0) {
    return [format, flags](const std::string& path, int w, int h) {
        FIBITMAP* b = FreeImage_Allocate(w, h, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        for (int y = 0; y < h; ++y) {
            BYTE* row = FreeImage_GetScanLine(b, y);
            for (int x = 0; x < w; ++x) {
                const Part part = PartAt(x, w, true);
                const QRgb c = part == Part::Clear ? kUnder : kBlue;
                row[4 * x + FI_RGBA_RED] = BYTE(qRed(c));
                row[4 * x + FI_RGBA_GREEN] = BYTE(qGreen(c));
                row[4 * x + FI_RGBA_BLUE] = BYTE(qBlue(c));
                row[4 * x + FI_RGBA_ALPHA] = part == Part::Clear ? 0 : part == Part::Half ? 128 : 255;
            }
        }
        const bool ok = FreeImage_Save(format, b, path.c_str(), flags);
        FreeImage_Unload(b);
        return ok;
    };
}

// 16 bits a channel with alpha (PNG).
bool Rgba16(const std::string& path, int w, int h) {
    FIBITMAP* b = FreeImage_AllocateT(FIT_RGBA16, w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(b, y));
        for (int x = 0; x < w; ++x) {
            const Part part = PartAt(x, w, true);
            const QRgb c = part == Part::Clear ? kUnder : kBlue;
            row[x] = FIRGBA16{WORD(qRed(c) * 257), WORD(qGreen(c) * 257), WORD(qBlue(c) * 257),
                              WORD(part == Part::Clear ? 0 : part == Part::Half ? 128 * 257 : 65535)};
        }
    }
    const bool ok = FreeImage_Save(FIF_PNG, b, path.c_str(), 0);
    FreeImage_Unload(b);
    return ok;
}

// A palette whose first colour is transparent (PNG tRNS, GIF's transparent colour).
Writer Palette(FREE_IMAGE_FORMAT format, int bpp) {
    return [format, bpp](const std::string& path, int w, int h) {
        FIBITMAP* b = FreeImage_Allocate(w, h, bpp);
        if (!b)
            return false;
        RGBQUAD* palette = FreeImage_GetPalette(b);
        palette[0] = RGBQUAD{BYTE(qBlue(kUnder)), BYTE(qGreen(kUnder)), BYTE(qRed(kUnder)), 0};
        palette[1] = RGBQUAD{BYTE(qBlue(kBlue)), BYTE(qGreen(kBlue)), BYTE(qRed(kBlue)), 0};
        BYTE table[2] = {0, 255};
        FreeImage_SetTransparencyTable(b, table, 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                BYTE index = PartAt(x, w, false) == Part::Clear ? 0 : 1;
                FreeImage_SetPixelIndex(b, unsigned(x), unsigned(y), &index);
            }
        const bool ok = FreeImage_Save(format, b, path.c_str(), 0);
        FreeImage_Unload(b);
        return ok;
    };
}

// The same blue and red halves with no transparency, at 24 bits (the reference) and at 32 bits whose
// fourth byte is all 255 or, as in many BMP files, all 0.
Writer Opaque(int bpp, BYTE fourth, FREE_IMAGE_FORMAT format) {
    return [bpp, fourth, format](const std::string& path, int w, int h) {
        FIBITMAP* b = FreeImage_Allocate(w, h, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        const int step = bpp / 8;
        for (int y = 0; y < h; ++y) {
            BYTE* row = FreeImage_GetScanLine(b, y);
            for (int x = 0; x < w; ++x) {
                const QRgb c = PartAt(x, w, false) == Part::Clear ? kUnder : kBlue;
                row[step * x + FI_RGBA_RED] = BYTE(qRed(c));
                row[step * x + FI_RGBA_GREEN] = BYTE(qGreen(c));
                row[step * x + FI_RGBA_BLUE] = BYTE(qBlue(c));
                if (step == 4)
                    row[step * x + FI_RGBA_ALPHA] = fourth;
            }
        }
        const bool ok = FreeImage_Save(format, b, path.c_str(), 0);
        FreeImage_Unload(b);
        return ok;
    };
}

bool Near(QRgb a, QRgb b, int tolerance = 6) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The checkerboard's colour at a view pixel: squares of 8, the first one light.
QRgb Checker(int x, int y) {
    const int v = ((x / 8) + (y / 8)) % 2 == 0 ? kCheckerLight : kCheckerDark;
    return qRgb(v, v, v);
}

QRgb Over(QRgb colour, int alpha, QRgb under) {
    const auto mix = [alpha](int c, int u) { return (c * alpha + u * (255 - alpha) + 127) / 255; };
    return qRgb(mix(qRed(colour), qRed(under)), mix(qGreen(colour), qGreen(under)), mix(qBlue(colour), qBlue(under)));
}

class TransparencyTest : public EditingTest {
protected:
    // Opens a photo written by `write` at w x h and shows it in a view of 240 x 180.
    void Show(const std::string& name, const Writer& write, int w, int h) {
        const std::string path = PathOf(QString::fromStdString(name));
        ASSERT_TRUE(write(path, w, h));
        Open(path);
        SetClientSize(240, 180);
    }
};

} // namespace

// Every format that carries transparency, reduced to the view and enlarged to it: the checkerboard
// shows through the transparent half exactly, the opaque half is the photo's own colour, and alpha
// 128 is half the one over the other.
TEST_F(TransparencyTest, TransparentPartsShowTheCheckerboard) {
    struct Case {
        const char* name;
        Writer write;
        bool partial;  // has a band of alpha 128
        unsigned bpp;  // as the display bitmap holds it
    };
    const Case cases[] = {
        {"rgba.png", Rgba32(FIF_PNG), true, 32},
        {"rgba.tif", Rgba32(FIF_TIFF), true, 32},
        {"rgba.webp", Rgba32(FIF_WEBP, WEBP_LOSSLESS), true, 32},
        {"rgba16.png", Rgba16, true, 64},
        {"palette.png", Palette(FIF_PNG, 8), false, 8},
        {"transparent.gif", Palette(FIF_GIF, 8), false, 8},
    };
    for (const Case& c : cases)
        for (const QSize photo : {QSize(480, 360), QSize(120, 90)}) { // reduced, enlarged
            SCOPED_TRACE(std::string(c.name) + (photo.width() > 240 ? ", reduced" : ", enlarged"));
            Show(std::to_string(photo.width()) + c.name, c.write, photo.width(), photo.height());
            if (HasFatalFailure())
                return;
            EXPECT_EQ(FreeImage_GetBPP(doc->Bitmap()), c.bpp) << "the depth the file is read at";
            const QImage shot = view->grab().toImage();
            ASSERT_EQ(shot.size(), QSize(240, 180));
            int wrong = 0;
            for (int y = 2; y < 178; ++y)
                for (int x = 2; x < 238; ++x) {
                    // Away from the borders between parts, where the reduction or the enlargement mixes them.
                    const Part part = PartAt(x, 240, c.partial);
                    if (PartAt(x - 3, 240, c.partial) != part || PartAt(x + 3, 240, c.partial) != part)
                        continue;
                    const QRgb want = part == Part::Clear  ? Checker(x, y)
                                      : part == Part::Half ? Over(kBlue, 128, Checker(x, y))
                                                           : kBlue;
                    // The checkerboard's squares may blur a little where an enlargement meets them.
                    if (!Near(shot.pixel(x, y), want) && ++wrong <= 3)
                        ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << shot.pixel(x, y) << " not "
                                      << want;
                }
            EXPECT_EQ(wrong, 0);
        }
}

// An edit leaves a 24-bit display bitmap, which keeps no alpha: the working image's transparency is
// what is drawn, after every edit and Undo, reduced and enlarged. The clear half is the checkerboard,
// never the colour under it.
TEST_F(TransparencyTest, TransparencyStaysThroughEditsAndUndo) {
    struct Photo {
        const char* name;
        Writer write;
    };
    const Photo photos[] = {{"rgba.png", Rgba32(FIF_PNG)}, {"rgba16.png", Rgba16}, {"palette.png", Palette(FIF_PNG, 8)}};
    // Edits that keep the clear half where it is.
    const CommandId edits[] = {CommandId::Negative, CommandId::Flip, CommandId::Sepia, CommandId::Contrast,
                               CommandId::EditUndo};
    for (const Photo& p : photos)
        for (const QSize photo : {QSize(480, 360), QSize(120, 90)}) {
            const std::string path = PathOf(QString::number(photo.width()) + "edited" + p.name);
            ASSERT_TRUE(p.write(path, photo.width(), photo.height()));
            OpenDroppingEdits(path);
            SetClientSize(240, 180);
            if (HasFatalFailure())
                return;
            for (const CommandId edit : edits) {
                SCOPED_TRACE(path + ", after " + std::to_string(int(edit)));
                Trigger(edit);
                ASSERT_TRUE(WaitUntil([&] { return !doc->Editing(); }));
                view->repaint();
                const QImage shot = view->grab().toImage();
                int wrong = 0;
                // Undo fits the window to the photo again.
                for (int y = 2; y < shot.height() - 2; ++y)
                    for (int x = 2; x < shot.width() / 2 - 3; ++x) // the clear half, away from its border
                        if (!Near(shot.pixel(x, y), Checker(x, y)) && ++wrong <= 3)
                            ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << shot.pixel(x, y);
                EXPECT_EQ(wrong, 0);
            }
        }
}

// Without transparency nothing changes: a 32-bit photo whose fourth byte is all 255, or all 0 as
// many BMP files leave it, shows exactly as the same pixels at 24 bits.
TEST_F(TransparencyTest, OpaquePhotosAreDrawnAsBefore) {
    for (const QSize photo : {QSize(480, 360), QSize(120, 90)}) {
        SCOPED_TRACE(photo.width());
        Show(std::to_string(photo.width()) + "rgb.bmp", Opaque(24, 0, FIF_BMP), photo.width(), photo.height());
        const QImage reference = view->grab().toImage();
        EXPECT_TRUE(Near(reference.pixel(10, 90), kUnder, 0));
        struct Case {
            const char* name;
            Writer write;
        };
        const Case cases[] = {{"opaque.tif", Opaque(32, 255, FIF_TIFF)}, {"zero.bmp", Opaque(32, 0, FIF_BMP)}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Show(std::to_string(photo.width()) + c.name, c.write, photo.width(), photo.height());
            ASSERT_EQ(FreeImage_GetBPP(doc->Bitmap()), 32u);
            EXPECT_TRUE(view->grab().toImage() == reference);
        }
    }
}

// On paper what shows through is the paper; in print preview, the checkerboard.
TEST_F(TransparencyTest, PrintedOverWhitePreviewedOverTheCheckerboard) {
    Show("print.png", Rgba32(FIF_PNG), 480, 360);
    const QString pdf = dir.path() + "/transparent.pdf";
    QPrinter printer(QPrinter::HighResolution);
    PrintToPdf(printer, pdf, QPageLayout::Landscape);
    view->PrintPage(printer);
    const QImage page = RenderPdf(pdf, 100);
    ASSERT_FALSE(page.isNull());
    // The photo spans the page's width: sample its left quarter (clear) and right edge (opaque).
    const int y = page.height() / 2;
    EXPECT_TRUE(Near(page.pixel(page.width() * 3 / 10, y), qRgb(255, 255, 255), 2)) << std::hex << page.pixel(page.width() * 3 / 10, y);
    EXPECT_TRUE(Near(page.pixel(page.width() * 9 / 10, y), kBlue, 8)) << std::hex << page.pixel(page.width() * 9 / 10, y);

    // The preview shows both checkerboard colours where the photo is clear.
    QImage shown;
    ModalCloser closer([&](QDialog* dialog) {
        auto* preview = dialog->findChild<QPrintPreviewWidget*>();
        ASSERT_NE(preview, nullptr);
        preview->setViewMode(QPrintPreviewWidget::SinglePageView);
        preview->fitInView();
        QApplication::processEvents();
        shown = preview->grab().toImage();
    });
    Trigger(CommandId::FilePrintPreview);
    ASSERT_FALSE(shown.isNull());
    int light = 0, dark = 0, red = 0;
    for (int yy = 0; yy < shown.height(); ++yy)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, yy);
            light += Near(p, qRgb(kCheckerLight, kCheckerLight, kCheckerLight), 3);
            dark += Near(p, qRgb(kCheckerDark, kCheckerDark, kCheckerDark), 3);
            red += Near(p, kUnder, 30);
        }
    EXPECT_GT(light, 1000);
    EXPECT_GT(dark, 1000);
    EXPECT_EQ(red, 0) << "the colour under the transparent pixels shows";
}
