#pragma once
#include "colour/ColourTransforms.h"
#include "core/CommandIds.h"
#include "core/MessageSink.h"
#include "core/OverlayModel.h"
#include "core/SelectionState.h"
#include "imaging/HandlesFwd.h"
#include "view/BitmapImage.h"

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <string>

class QPainter;
class QPrinter;

namespace lumora {

class CLumoraDoc;
struct PhotoEdit;

// Key-state flags of the mouse handlers.
enum MouseFlags : unsigned {
    MK_LBUTTON = 0x0001,
    MK_RBUTTON = 0x0002,
    MK_CONTROL = 0x0008,
};

// The photo view: draws the document's display bitmap stretched over the whole client area, asks
// for the window size that fits the photo, keeps the crop and red-eye boxes drawn over it, and
// turns the photo commands into requests to the document. It never writes the photo itself:
// every change goes through CLumoraDoc, and the view repaints after it.
//
// Where things are: CLumoraView.cpp draws, prints, saves and maps the commands;
// CLumoraViewCommands.cpp holds the photo commands; CLumoraViewSelection.cpp the two boxes,
// their frames on the screen and the mouse handlers.
class CLumoraView : public QWidget, public CommandTarget {
    Q_OBJECT
public:
    explicit CLumoraView(CLumoraDoc* doc, QWidget* parent = nullptr);

    CLumoraDoc* GetDocument() const { return m_pDoc; }
    // The application's printer and print-preview page count, shared with Print Setup.
    void SetPrintSettings(QPrinter* printer, int* previewPages);
    // Message boxes go here; with none set they are dropped.
    void SetMessageSink(MessageSink* sink) { m_pMessages = sink; }

    bool OnCommand(CommandId id, bool execute) override;

    // Called after every open and File New and by the commands that change the proportions:
    // asks for the client rectangle that fits the photo on this screen (ClientRectRequested).
    void OnInitialUpdate();

    // Draws the photo over the view's client size at the painter's origin (screen, printer or
    // preview alike), after clearing the boxes; then prepares the working and baseline images.
    void OnDraw(QPainter& painter);

    // The selection boxes. The document holds the stored state; the view works on a copy that it
    // loads at the start of every mouse or clearing operation and stores back at its end.
    void LoadSelection();
    void StoreSelection();
    // Whether the photo is taller than wide: the crop box then stands upright.
    bool IsPortrait() const;
    // Each erases its box's frame from the screen and resets the box.
    void ClearCropBox();
    void ClearRedEyeBox();
    void ClearSelections();

    // Mouse handlers with their key-state flags (MK_*), in client coordinates: the left button
    // places and drags the crop box, Ctrl with a button grows or shrinks it, the right button
    // drags the red-eye box, a double click removes a box.
    void OnLButtonDown(unsigned flags, int x, int y);
    void OnLButtonDblClk(unsigned flags, int x, int y);
    void OnRButtonDown(unsigned flags, int x, int y);
    void OnRButtonDblClk(unsigned flags, int x, int y);
    void OnMouseMove(unsigned flags, int x, int y);

    // The view's copy of the selection state, as last stored.
    const SelectionState& Selection() const { return m_selection; }
    // What the frames have inverted on the screen, pixel by pixel.
    const OverlayModel& Overlay() const { return m_overlay; }
    // A photo is present: the document holds a display bitmap.
    bool HasPhoto() const;
    // What the view draws: the first look at a photo being opened, else the display bitmap.
    FIBITMAP* ShownBitmap() const;
    // The photo or its first look is on screen: the boxes can be drawn over it.
    bool ShowsPhoto() const { return ShownBitmap() != nullptr; }

    // A Next or Previous given while the program waits is taken at once (not queued behind the wait)
    // when the wait is a browse's or the photo on screen's preparation: the user has gone on, and
    // that read is dropped.
    bool TakesBrowseNow() const;
    // Next (positive) or Previous, `steps` times over: the photos passed are not read.
    void BrowseBy(int steps) { Browse(steps); }

    // Printing: one page, the photo at the view's on-screen size from the printable area's corner.
    void PrintPage(QPrinter& printer);

signals:
    // The frame's client rectangle, in screen coordinates, that window fitting wants for the
    // photo on screen (or for no photo); whoever owns the frame places it so.
    void ClientRectRequested(const lumora::Rect& client);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void DrawPhoto(QPainter& painter, const QRect& target) const;
    // The shown photo with its colours converted for the printer (sRGB) or the screen, made once per
    // revision; `image` itself when it has no profile, or lcms2 refuses it.
    const QImage& InColour(FIBITMAP* bitmap, const QImage& image, bool printer) const;
    QRect DrawingRect(const QPainter& painter) const;
    // Shows the frame of r over the frame of last (which is on screen) in one step.
    void DrawDragRect(const Rect& r, int thickness, const Rect* last, int lastThickness);
    void DrawCropFrame();
    void DrawRedEyeFrame();
    void ClearBoxes(bool crop, bool redEye);
    void PaintOverlay(QPainter& painter, const QRegion& region);

    // The photo commands: each clears the boxes, asks the document, refits when the proportions
    // may have changed, and repaints.
    bool OnPhotoCommand(CommandId id, bool execute);
    void RunPhotoCommand(const PhotoEdit& edit);
    void OnEditUndo();
    void OnInformation();
    void OnCropForPrint();
    void OnRedEye(int mode);
    void OnNextPhoto();
    void OnPreviousPhoto();
    void Browse(int step);
    void RunBrowse();
    // Steps asked for and not yet taken; a browse under way; the step after a paint under way.
    int m_browseSteps = 0;
    bool m_bBrowsing = false;
    bool m_bPreparing = false;
    // A message box through the application's sink.
    void Show(std::string_view text, std::string_view caption, MessageSink::Icon icon);

    void OnFileSave();
    // The Save dialog, then the save: true only when the photo was written.
    bool SaveThroughDialog();
    // Before unsaved edits would be dropped: Save (through the dialog), Discard or Cancel.
    bool OfferToSave();
    void OnFilePrint();
    void OnFilePrintDirect();
    void Print(bool withDialog);
    void OnFilePrintPreview();
    bool PrinterAvailable();

    // A 24-bit copy of a display bitmap that Qt cannot draw as it stands (4 bits, 16 bits a
    // channel), made at its first paint and kept for the document's revision it was made of.
    mutable DisplayCopy m_displayCopy;
    mutable std::uint64_t m_displayCopyRevision = UINT64_MAX;
    // The photo as the screen shows it, for the view's size and the same revision.
    mutable QImage m_screenPicture;
    // The same before its colours were converted, when it had no transparency (none is laid over
    // a checkerboard), and the bitmap it shows: the picture of a Negative is made from it.
    mutable QImage m_plainPicture;
    mutable const FIBITMAP* m_plainPictureOf = nullptr;
    // Puts a reduced picture of `bitmap` on screen: its colours converted, `ratio` its pixel ratio;
    // `spare`, a picture no longer shown, may take the converted colours.
    void ShowPicture(QImage plain, FIBITMAP* bitmap, qreal ratio, QImage spare = {}) const;
    // A photo with a profile: the transforms to the screen and to sRGB, and the converted copy an
    // enlargement or a printer draws (for the same revision; `m_colourCopySrgb`: made for sRGB).
    mutable TransformCache m_transforms;
    mutable QImage m_colourCopy;
    mutable bool m_colourCopySrgb = false;
    bool m_preparePending = false; // a preparation is queued after the last paint
    // Queues the step after a paint: the display bitmap caught up, the images prepared.
    void SchedulePrepare();
    // The full size of the photo whose first look the screen shows; empty when it shows no look.
    QSize m_firstLookOf;
    bool m_bDrawingPreview = false; // the printer being drawn on is the print preview's
    // The side of a transparency checkerboard square, in the view's pixels.
    static constexpr int kCheckerCell = 8;
    QObject* m_exposeWatched = nullptr; // the window whose exposures repaint the view

    CLumoraDoc* m_pDoc;
    SelectionState m_selection;
    OverlayModel m_overlay;
    QRegion m_pendingOverlay; // areas to repaint only because a frame changed
    MessageSink* m_pMessages = nullptr;
    QPrinter* m_pPrinter = nullptr;
    int* m_pPreviewPages = nullptr;
};

} // namespace lumora
