#include "view/CLumoraView.h"

#include "colour/BitmapProfile.h"
#include "core/CommandRouter.h"
#include "core/CommandTable.h"
#include "core/Text.h"
#include "core/WindowFitting.h"
#include "document/CLumoraDoc.h"
#include "imaging/Handles.h"
#include "reading/ReadWaiter.h"
#include "view/AfterPaint.h"
#include "view/BitmapImage.h"
#include "view/ScreenColour.h"
#include "view/ScreenPicture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QWindow>

namespace lumora {

CLumoraView::CLumoraView(CLumoraDoc* doc, QWidget* parent) : QWidget(parent), m_pDoc(doc) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true); // Ctrl moves the crop box without a button
    setAutoFillBackground(false);
    // A large JPEG being opened is shown from a quick decode as large as the widest window
    // fitting allows, until the photo itself is in.
    if (m_pDoc) {
        const QPointer<CLumoraView> self(this);
        // Edits are drawn from the working image when reduced; the bitmap catches up after the paint.
        m_pDoc->SetBitmapMayLag([self] { return self && self->HasPhoto() && self->DrawsReduced(self->m_pDoc->Bitmap()); });
        m_pDoc->AddListener(this);
        m_pDoc->SetFirstLookSize([self]() -> unsigned {
            const QScreen* where = self && self->screen() ? self->screen() : QGuiApplication::primaryScreen();
            if (!where)
                return 0;
            // The widest view window fitting gives: 83 % of the screen, in device pixels.
            return unsigned(std::max(1.0, where->geometry().width() * 0.83 * where->devicePixelRatio()));
        });
        // Unsaved edits are asked about before a new photo, a browse or the end drops them.
        m_pDoc->SetSaveModifiedHook([self] { return !self || self->OfferToSave(); });
        m_afterPaint = new AfterPaint(m_pDoc, this);
        m_afterPaint->SetBrowseWaiting([this] { return m_browseSteps != 0; });
        connect(m_afterPaint, &AfterPaint::BrowseMayGoOn, this, [this] { RunBrowse(); }, Qt::QueuedConnection);
        connect(m_afterPaint, &AfterPaint::ShownChanged, this, [this] { update(); });
        connect(m_afterPaint, &AfterPaint::BitmapCaughtUp, this, [this] {
            if (std::exchange(m_bRepaintOwed, false))
                update();
        });
    }
}

CLumoraView::~CLumoraView() {
    if (m_pDoc) {
        m_pDoc->RemoveListener(this);
        m_pDoc->SetFirstLookSize({});
        m_pDoc->SetBitmapMayLag({});
    }
}

void CLumoraView::PhotoChanged() {
    update();
}

void CLumoraView::FirstLookChanged() {
    // A look that goes without its photo (the open failed, or was cancelled).
    if (!m_pDoc->Preview())
        m_firstLook.Forget();
    OnInitialUpdate();
    update();
}

void CLumoraView::SetPrintSettings(QPrinter* printer, int* previewPages) {
    m_pPrinter = printer;
    m_pPreviewPages = previewPages;
}

bool CLumoraView::HasPhoto() const {
    return m_pDoc && m_pDoc->Bitmap();
}

FIBITMAP* CLumoraView::ShownBitmap() const {
    if (!m_pDoc)
        return nullptr;
    return m_pDoc->Preview() ? m_pDoc->Preview() : m_pDoc->Bitmap();
}

bool CLumoraView::OnCommand(CommandId id, bool execute) {
    static const CommandEntry<CLumoraView> kMap[] = {
        {CommandId::FileSave, &CLumoraView::OnFileSave},
        {CommandId::FileSaveAs, &CLumoraView::OnFileSave},
        {CommandId::FilePrint, &CLumoraView::OnFilePrint},
        {CommandId::FilePrintDirect, &CLumoraView::OnFilePrintDirect},
        {CommandId::FilePrintPreview, &CLumoraView::OnFilePrintPreview},
        {CommandId::EditUndo, &CLumoraView::OnEditUndo},
        {CommandId::Information, &CLumoraView::OnInformation},
        {CommandId::CropForPrint, &CLumoraView::OnCropForPrint},
        {CommandId::NextPhoto, &CLumoraView::OnNextPhoto},
        {CommandId::PreviousPhoto, &CLumoraView::OnPreviousPhoto},
    };
    return DispatchCommand(*this, kMap, id, execute) || OnPhotoCommand(id, execute);
}

void CLumoraView::OnInitialUpdate() {
    update();
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize size = where ? where->geometry().size() : QSize(1024, 768);
    // While a first look is shown, the window fits the photo it is a look at.
    const bool preview = m_pDoc && m_pDoc->Preview();
    FIBITMAP* bitmap = HasPhoto() ? m_pDoc->Bitmap() : nullptr;
    const std::int32_t w = preview  ? std::int32_t(m_pDoc->PreviewWidth())
                           : bitmap ? std::int32_t(FreeImage_GetWidth(bitmap))
                                    : 0;
    const std::int32_t h = preview  ? std::int32_t(m_pDoc->PreviewHeight())
                           : bitmap ? std::int32_t(FreeImage_GetHeight(bitmap))
                                    : 0;
    emit ClientRectRequested(FitClientRect(size.width(), size.height(), preview || bitmap != nullptr, w, h));
}

void CLumoraView::DrawPhoto(QPainter& painter, const QRect& target) const {
    FIBITMAP* bitmap = ShownBitmap();
    if (!bitmap)
        return;
    // While an edit writes the bitmap, the screen keeps the picture it had.
    if (m_pDoc->Editing()) {
        if (!m_pictures.Screen().isNull())
            painter.drawImage(QRectF(target), m_pictures.Screen());
        else
            painter.fillRect(target, palette().window());
        return;
    }
    const CLumoraDoc::DerivedPicture derived = m_pDoc->DerivedFrom();
    m_pictures.Follow(m_pDoc->Revision(), derived.of, derived.how, bitmap, m_pDoc->Bitmap());
    // On the screen a photo larger than the view is drawn from its area-averaged reduction, made
    // once for this size and revision; a printer gets the full photo at its own resolution.
    QPaintDevice* device = painter.device();
    const bool printer = device && device->devType() == QInternal::Printer;
    const bool screen = device && !printer && painter.worldTransform().type() <= QTransform::TxTranslate;
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    const bool reduced = screen && pixels.width() <= int(FreeImage_GetWidth(bitmap)) &&
                         pixels.height() <= int(FreeImage_GetHeight(bitmap));
    // Just after an edit the reduction is made from the working image itself, and the display
    // bitmap catches up after the paint; whatever draws from the bitmap's pixels has had it caught
    // up before (Edited, printing). A working image with alpha is always drawn from: the 24-bit
    // bitmap an edit leaves does not keep its transparency.
    const Image* working = bitmap == m_pDoc->Bitmap() ? m_pDoc->WorkingImage() : nullptr;
    const bool imageAlpha = HasAlpha(working) && FreeImage_GetImageType(bitmap) == FIT_BITMAP &&
                            FreeImage_GetBPP(bitmap) == 24;
    const bool fromImage = working && (m_pDoc->BitmapBehind() || imageAlpha);
    if (reduced && m_pictures.Screen().size() != pixels) {
        QImage picture;
        if (fromImage)
            picture = AreaAverage(m_pDoc->WorkingImage(), pixels);
        else if (const QImage image = m_pictures.Pixels(bitmap); !image.isNull())
            picture = AreaAverage(image, pixels, true);
        m_pictures.ShowReduced(std::move(picture), bitmap, ratio);
    }
    if (reduced && !m_pictures.Screen().isNull()) {
        painter.drawImage(target.topLeft(), m_pictures.Screen());
        return;
    }
    if (fromImage && !imageAlpha) {
        // Behind, and not for a paint to catch up: the picture there was stays until the work
        // after the paint has.
        if (!m_pictures.Screen().isNull())
            painter.drawImage(QRectF(target), m_pictures.Screen());
        else
            painter.fillRect(target, palette().window());
        m_bRepaintOwed = true;
        return;
    }
    const QImage image = imageAlpha ? m_pictures.PictureOfImage(working) : m_pictures.Pixels(bitmap);
    if (image.isNull())
        return;
    const QImage& drawn = m_pictures.InColour(bitmap, image, printer);
    // What shows through transparency: the checkerboard on screen and in the preview, squares as
    // large as the screen's; the paper itself on a printed page.
    if (drawn.hasAlphaChannel()) {
        if (printer && !m_bDrawingPreview)
            painter.fillRect(target, Qt::white);
        else
            PaintCheckerboard(painter, QRectF(target), ShownPictures::kCheckerCell * target.width() / std::max(1, width()));
    }
    // An enlargement, a printer, or no memory for the reduction: a bitmap's stored rows are
    // bottom-up, so draw through a vertical flip, stretched without regard to proportions.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (imageAlpha) {
        painter.translate(target.topLeft());
    } else {
        painter.translate(target.left(), target.top() + target.height());
        painter.scale(1.0, -1.0);
    }
    painter.drawImage(QRectF(0, 0, target.width(), target.height()), drawn);
    painter.restore();
}

QRect CLumoraView::DrawingRect(const QPainter& painter) const {
    const QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Printer || width() <= 0 || height() <= 0)
        return rect();
    // On paper the photo is as large as the printable area allows, with the proportions it has
    // on screen, centred.
    const double scale = std::min(double(device->width()) / width(), double(device->height()) / height());
    const QSize size(std::max(1, int(width() * scale)), std::max(1, int(height() * scale)));
    return QRect(QPoint((device->width() - size.width()) / 2, (device->height() - size.height()) / 2), size);
}

bool CLumoraView::DrawsReduced(FIBITMAP* bitmap) const {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    return pixels.width() <= int(FreeImage_GetWidth(bitmap)) && pixels.height() <= int(FreeImage_GetHeight(bitmap));
}

void CLumoraView::Edited(bool refit) {
    if (refit)
        OnInitialUpdate();
    // An enlargement draws the bitmap's own pixels; a refit may make one, so this comes after it.
    if (HasPhoto() && m_pDoc->BitmapBehind() && !DrawsReduced(m_pDoc->Bitmap()))
        m_pDoc->CatchUpBitmap();
    update();
}

void CLumoraView::OnDraw(QPainter& painter) {
    ClearSelections();
    DrawPhoto(painter, DrawingRect(painter));
    if (m_afterPaint)
        m_afterPaint->Schedule();
}

void CLumoraView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRegion region = event->region();
    // Only a frame changed: repaint those pixels with the overlay, keep the boxes.
    if (!m_pendingOverlay.isEmpty() && (region - m_pendingOverlay).isEmpty()) {
        m_pendingOverlay -= region;
        PaintOverlay(painter, region);
        return;
    }
    // While a read or an edit runs, the boxes the user draws meanwhile stay (the window is
    // repainted for the wait's own sake): the photo is drawn with the frames over it.
    const bool look = m_pDoc && m_pDoc->Preview();
    if (look)
        m_firstLook.Looking(QSize(int(m_pDoc->PreviewWidth()), int(m_pDoc->PreviewHeight())));
    if (m_pDoc && (ReadInProgress() || m_pDoc->Editing()) && ShownBitmap()) {
        PaintOverlay(painter, region);
        m_pendingOverlay -= region;
        return;
    }
    // The photo in the place of its own first look, in the window fitted to it: the boxes drawn
    // over the look were drawn over this photo, and stay.
    const QSize photo = HasPhoto() ? QSize(int(FreeImage_GetWidth(m_pDoc->Bitmap())),
                                           int(FreeImage_GetHeight(m_pDoc->Bitmap())))
                                   : QSize();
    if (!look && m_firstLook.TakesPlaceOfLook(photo)) {
        PaintOverlay(painter, region);
        m_pendingOverlay -= region;
        m_afterPaint->Schedule();
        return;
    }
    // A real repaint: the boxes go, the photo is drawn anew.
    if (!ShownBitmap())
        painter.fillRect(region.boundingRect(), palette().window());
    OnDraw(painter);
    // What was just painted shows the plain photo, whatever the clearing toggled there.
    for (const QRect& r : region)
        m_overlay.ClearRect(Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    m_pendingOverlay -= region;
}

void CLumoraView::PaintOverlay(QPainter& painter, const QRegion& region) {
    for (const QRect& r : region) {
        QImage buffer(r.size(), QImage::Format_RGB32);
        buffer.fill(palette().window().color());
        {
            QPainter bp(&buffer);
            bp.translate(-r.topLeft());
            DrawPhoto(bp, rect());
        }
        for (int y = 0; y < r.height(); ++y) {
            const int cy = r.top() + y;
            if (cy < 0 || cy >= m_overlay.Height())
                continue;
            auto* line = reinterpret_cast<QRgb*>(buffer.scanLine(y));
            for (int x = 0; x < r.width(); ++x) {
                const int cx = r.left() + x;
                if (cx >= 0 && cx < m_overlay.Width() && m_overlay.IsSet(cx, cy))
                    line[x] ^= 0x00FFFFFF;
            }
        }
        painter.drawImage(r.topLeft(), buffer);
    }
}

void CLumoraView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt serves an uncovered window from its own copy without a paint; here uncovering repaints,
    // as every repaint does it clears the boxes, so that the screen and the stored boxes agree.
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    if (handle && handle != m_exposeWatched) {
        if (m_exposeWatched)
            m_exposeWatched->removeEventFilter(this);
        handle->installEventFilter(this);
        m_exposeWatched = handle;
        connect(handle, &QObject::destroyed, this, [this, handle] {
            if (m_exposeWatched == handle)
                m_exposeWatched = nullptr;
        });
    }
}

bool CLumoraView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_exposeWatched && event->type() == QEvent::Expose && isVisible() &&
        static_cast<QWindow*>(watched)->isExposed())
        update();
    return QWidget::eventFilter(watched, event);
}

void CLumoraView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The whole view repaints at its new size; what was on screen is gone.
    m_overlay.Resize(width(), height());
    m_pendingOverlay = QRegion();
}

// Saving --------------------------------------------------------------------------------------

void CLumoraView::OnFileSave() {
    SaveThroughDialog();
}

bool CLumoraView::OfferToSave() {
    if (!m_pMessages)
        return false;
    const std::string name(BaseName(m_pDoc->ImageInfo().filename));
    switch (m_pMessages->AskToSave("Save changes to " + name + "?", kAppName)) {
    case MessageSink::SaveAnswer::Save:
        return SaveThroughDialog();
    case MessageSink::SaveAnswer::Discard:
        return true;
    case MessageSink::SaveAnswer::Cancel:
        break;
    }
    return false;
}

bool CLumoraView::SaveThroughDialog() {
    if (!HasPhoto())
        return false;
    ClearSelections();
    QFileDialog dialog(this, QStringLiteral("Saving Photo"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("jpg")); // so that the overwrite prompt sees the final name
    dialog.setDirectory(QDir::current());
    dialog.setNameFilters({QStringLiteral("JPEG Photo Files (*.JPG) (*.jpg)"),
                           QStringLiteral("BMP Photo Files (*.BMP) (*.bmp)"),
                           QStringLiteral("TIFF Photo Files (*.TIFF) (*.tif)"),
                           QStringLiteral("PNG Photo Files (*.PNG) (*.png)"),
                           QStringLiteral("All Files *.* (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const QString chosen = dialog.selectedFiles().constFirst();
    QDir::setCurrent(QFileInfo(chosen).absolutePath());
    return m_pDoc->SavePhoto(QFile::encodeName(QFileInfo(chosen).fileName()).toStdString(),
                             QFile::encodeName(chosen).toStdString());
}

// Printing ------------------------------------------------------------------------------------

bool CLumoraView::PrinterAvailable() {
    if (m_pPrinter && !QPrinterInfo::availablePrinters().isEmpty())
        return true;
    Show(kNoPrinter, kAppName, MessageSink::Icon::Warning);
    return false;
}

void CLumoraView::PrintPage(QPrinter& printer) {
    if (m_pDoc)
        m_pDoc->CatchUpBitmap(); // paper gets the bitmap's own pixels
    QPainter painter(&printer);
    if (painter.isActive())
        OnDraw(painter);
}

void CLumoraView::OnFilePrint() {
    Print(true);
}

void CLumoraView::OnFilePrintDirect() {
    Print(false);
}

void CLumoraView::Print(bool withDialog) {
    // The dialog offers printing to a PDF file, so it needs no installed printer; printing
    // straight away does.
    if (withDialog) {
        if (!m_pPrinter)
            return;
        QPrintDialog dialog(m_pPrinter, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
    } else if (!PrinterAvailable()) {
        return;
    }
    PrintPage(*m_pPrinter);
}

void CLumoraView::OnFilePrintPreview() {
    // The preview needs no printer: without one it lays the page out as a PDF would be.
    QPrinter fallback(QPrinter::HighResolution);
    QPrinter* printer = m_pPrinter ? m_pPrinter : &fallback;
    if (m_pDoc)
        m_pDoc->CatchUpBitmap(); // before the preview paints from the bitmap
    QPrintPreviewDialog dialog(printer, this);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) {
        m_bDrawingPreview = true;
        PrintPage(*p);
        m_bDrawingPreview = false;
    });
    auto* preview = dialog.findChild<QPrintPreviewWidget*>();
    const int initial = m_pPreviewPages ? *m_pPreviewPages : 0;
    if (preview && initial == 2)
        preview->setViewMode(QPrintPreviewWidget::FacingPagesView);
    // The last page count the user picks is kept, whatever it is; looking without picking keeps
    // what was there (0 until a first pick).
    int chosen = 0;
    if (preview) {
        connect(preview, &QPrintPreviewWidget::previewChanged, &dialog,
                [preview, &chosen, mode = preview->viewMode()]() mutable {
                    if (preview->viewMode() == mode)
                        return;
                    mode = preview->viewMode();
                    if (mode == QPrintPreviewWidget::SinglePageView)
                        chosen = 1;
                    else if (mode == QPrintPreviewWidget::FacingPagesView)
                        chosen = 2;
                });
    }
    dialog.exec();
    if (m_pPreviewPages && chosen != 0)
        *m_pPreviewPages = chosen;
}

} // namespace lumora
