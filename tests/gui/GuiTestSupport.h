#pragma once
// Helpers for tests that drive real widgets on Qt's offscreen platform.
#include "core/OverlayModel.h"
#include "core/SelectionState.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <FreeImage.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lumora::test {

// Handles events until `holds()` does, within a bound generous enough for a busy machine; true
// when it holds. Tests check the result, so a condition that never comes fails instead of hanging.
template <typename Condition>
bool WaitUntil(Condition holds, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    for (QDeadlineTimer deadline(bound); !holds();) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What the screen must show for a selection state: the crop frame and the red-eye frame of the
// boxes that are present, on a client area of the given size.
inline OverlayModel ExpectedOverlay(const SelectionState& s, int width, int height) {
    OverlayModel m;
    m.Resize(width, height);
    if (!s.rcCrop.IsNull())
        m.ToggleBand(s.rcCrop, kCropFrameThickness);
    if (!s.rcRedEye.IsNull())
        m.ToggleBand(s.rcRedEye, kRedEyeFrameThickness);
    return m;
}

struct SeenDialog {
    QString title;
    QString text; // a message box's text, else empty
};

// Closes every modal dialog that opens while it lives, recording what it showed. An action may
// run on the dialog before it is closed (e.g. to press a key on it).
class ModalCloser {
public:
    explicit ModalCloser(std::function<void(QDialog*)> onDialog = {}) : m_onDialog(std::move(onDialog)) {
        Schedule();
    }
    const std::vector<SeenDialog>& Seen() const { return m_seen; }

private:
    // Each poll schedules the next one first, so that a dialog opened from inside onDialog (an
    // overwrite prompt, say) is seen too.
    void Schedule() {
        QTimer::singleShot(5, &m_context, [this] { Poll(); });
    }

    void Poll() {
        Schedule();
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || m_handling.contains(dialog))
            return;
        m_handling.insert(dialog);
        SeenDialog seen{dialog->windowTitle(), {}};
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            seen.text = box->text();
        m_seen.push_back(seen);
        if (m_onDialog)
            m_onDialog(dialog);
        if (dialog->isVisible())
            dialog->done(QDialog::Rejected);
        m_handling.remove(dialog);
    }

    std::function<void(QDialog*)> m_onDialog;
    std::vector<SeenDialog> m_seen;
    QSet<QDialog*> m_handling;
    QObject m_context;
};

// A private configuration folder, so that tests never touch the user's settings.
class TempConfigHome {
public:
    // QSettings keeps the user folder it found first, so tell it as well as the environment.
    TempConfigHome() {
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Writes a 24-bit photo through FreeImage; color(x, y) gives r, g, b with y = 0 the top row.
inline bool WritePhoto(const std::string& path, int width, int height,
                       const std::function<QRgb(int x, int y)>& color, FREE_IMAGE_FORMAT format = FIF_PNG) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    if (!bitmap)
        return false;
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y); // stored bottom-up
        for (int x = 0; x < width; ++x) {
            const QRgb c = color(x, y);
            row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(qRed(c));
            row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(qGreen(c));
            row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(qBlue(c));
        }
    }
    const bool ok = FreeImage_Save(format, bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
    return ok;
}

// A large JPEG as a camera makes it (35 MP of gradients with a little grain): its first look, an
// eighth or a quarter of it, comes well before the photo itself. `grey`: a black-and-white one,
// whose working image MagickCore still reads after the photo is shown (a colour JPEG's is made
// from the pixels shown).
inline bool WriteLargeJpeg(const std::string& path, bool grey = false) {
    if (!grey)
        return WritePhoto(
            path, 7200, 4800,
            [](int x, int y) {
                const int grain = int((unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 27);
                return qRgb((x / 24 + grain) & 255, (y / 16 + 2 * grain) & 255, ((x + y) / 40) & 255);
            },
            FIF_JPEG);
    FIBITMAP* bitmap = FreeImage_Allocate(7200, 4800, 8);
    if (!bitmap)
        return false;
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    for (int i = 0; i < 256; ++i)
        palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
    for (int y = 0; y < 4800; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < 7200; ++x)
            row[x] = BYTE((x / 24 + y / 16 + int((unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 27)) & 255);
    }
    const bool ok = FreeImage_Save(FIF_JPEG, bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
    return ok;
}

// A printer that writes an A4 PDF file at 300 dpi.
inline void PrintToPdf(QPrinter& printer, const QString& pdf, QPageLayout::Orientation orientation) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setResolution(300);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(orientation);
}

// Renders page 1 of a PDF at dpi.
inline QImage RenderPdf(const QString& pdf, int dpi) {
    QProcess render;
    render.start("pdftoppm", {"-r", QString::number(dpi), "-png", "-singlefile", pdf, pdf + ".page"});
    if (!render.waitForFinished(30000) || render.exitCode() != 0)
        return {};
    return QImage(pdf + ".page.png");
}

} // namespace lumora::test
