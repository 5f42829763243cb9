#pragma once
#include "colour/ColourTransforms.h"
#include "core/CommandIds.h"
#include "core/MessageSink.h"
#include "core/OverlayModel.h"
#include "core/SelectionState.h"
#include "document/DocumentListener.h"
#include "imaging/HandlesFwd.h"
#include "view/FirstLookFollower.h"
#include "view/ShownPictures.h"

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <string>

class QPainter;
class QPrinter;

namespace lumora {

class AfterPaint;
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
// every change goes through CLumoraDoc, which announces it, and the view repaints. A paint only
// reads the document; the work after a paint is AfterPaint's, what a paint keeps ShownPictures'.
//
// Where things are: CLumoraView.cpp draws, prints, saves and maps the commands;
// CLumoraViewCommands.cpp holds the photo commands; CLumoraViewSelection.cpp the two boxes,
// their frames on the screen and the mouse handlers.
class CLumoraView : public QWidget, public CommandTarget, private DocumentListener {
    Q_OBJECT
public:
    explicit CLumoraView(CLumoraDoc* doc, QWidget* parent = nullptr);
    ~CLumoraView() override;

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
    // The photo on screen is drawn from its area-averaged reduction, not from the display bitmap.
    bool DrawsReduced(FIBITMAP* bitmap) const;
    // After an edit: the display bitmap catches up now when the screen is to draw from it (an
    // enlargement), since a paint changes nothing of the document; `refit` when the proportions changed.
    void Edited(bool refit);
    QRect DrawingRect(const QPainter& painter) const;
    // The document's announcements.
    void PhotoChanged() override;
    void FirstLookChanged() override;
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
    // Steps asked for and not yet taken; a browse under way.
    int m_browseSteps = 0;
    bool m_bBrowsing = false;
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

    // What the paint keeps of the photo, for one revision; the work after the paint; the first look.
    mutable ShownPictures m_pictures;
    AfterPaint* m_afterPaint = nullptr;
    FirstLookFollower m_firstLook;
    mutable bool m_bRepaintOwed = false; // a paint found the bitmap behind and drew no photo
    bool m_bDrawingPreview = false; // the printer being drawn on is the print preview's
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
