// The photo commands of the view: the one-click edits, Undo, Information, Crop For Print and the
// red-eye repairs.
#include "core/CommandTable.h"
#include "core/PhotoGeometry.h"
#include "document/CLumoraDoc.h"
#include "imaging/Handles.h"
#include "imaging/PhotoEdits.h"
#include "imaging/PhotoEffects.h"
#include "imaging/PrintCrop.h"
#include "view/AfterPaint.h"
#include "view/CLumoraView.h"

#include <QApplication>

#include <cstdio>

#include <utility>

namespace lumora {
namespace {

// An edit of a large photo takes seconds: show that the program is at work meanwhile.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

bool CLumoraView::OnPhotoCommand(CommandId id, bool execute) {
    if (const PhotoEdit* edit = FindPhotoEdit(id)) {
        if (execute)
            RunPhotoCommand(*edit);
        return true;
    }
    if (const int mode = RedEyeModeOf(id); mode >= 0) {
        if (execute)
            OnRedEye(mode);
        return true;
    }
    return false;
}

void CLumoraView::RunPhotoCommand(const PhotoEdit& edit) {
    if (!HasPhoto())
        return;
    ClearSelections();
    BusyCursor busy;
    Edited(m_pDoc->ApplyEdit(edit) && edit.changesProportions);
}

void CLumoraView::OnEditUndo() {
    if (!HasPhoto())
        return;
    ClearSelections();
    BusyCursor busy;
    Edited(m_pDoc->RestoreBaseline());
}

void CLumoraView::OnInformation() {
    ClearSelections();
    const BITMAPINFOHEADER* header = HasPhoto() ? FreeImage_GetInfoHeader(m_pDoc->Bitmap()) : nullptr;
    if (!header) {
        Show("Load a Photo First!", "Error!", MessageSink::Icon::None);
        return;
    }
    char text[1000];
    std::snprintf(text, sizeof text, "Width: %ld\nHeight: %ld\nBits Per Pixel: %ld\n",
                  static_cast<long>(header->biWidth), static_cast<long>(header->biHeight),
                  static_cast<long>(header->biBitCount));
    Show(text, "Photo Information", MessageSink::Icon::None);
}

void CLumoraView::OnCropForPrint() {
    if (!HasPhoto())
        return;
    ClearRedEyeBox();
    const int cw = width(), ch = height();
    const Rect box = m_pDoc->Selection().rcCrop;
    if (!InsideClient(box, cw, ch)) {
        Show("Please readjust the size", "Cropping Box Out of Window!", MessageSink::Icon::None);
        return;
    }
    static constexpr std::string_view kNothingToCrop =
        "Please specify a cropping area by left button dragging!\nUse Ctrl + left/right button to "
        "increase/decrease the size of cropping box;\nDouble click to cancel the cropping box.";
    if (box.IsEmpty()) {
        Show(kNothingToCrop, "Nothing to crop!", MessageSink::Icon::None);
        return;
    }
    const Image* image = m_pDoc->ImageToEdit();
    if (!image)
        return;
    const CropPlan plan = PlanCropForPrint(box, cw, ch, static_cast<std::int32_t>(image->columns),
                                           static_cast<std::int32_t>(image->rows), IsPortrait());
    // A box a few pixels across over an enlarged photo covers no whole image pixel.
    if (plan.W <= 0 || plan.H <= 0 || plan.CW <= 0 || plan.CH <= 0) {
        Show(kNothingToCrop, "Nothing to crop!", MessageSink::Icon::None);
        return;
    }
    BusyCursor busy;
    const bool done = m_pDoc->EditReplacing([&plan](const Image* i, Problem& problem) {
        return CropForPrint(i, plan.x0, plan.y0, plan.W, plan.H, plan.portrait, problem);
    });
    if (!done)
        return;
    Edited(true);
    ClearSelections();
}

void CLumoraView::OnRedEye(int mode) {
    if (!HasPhoto())
        return;
    ClearCropBox();
    const int cw = width(), ch = height();
    const Rect box = m_selection.rcRedEye;
    if (!InsideClient(box, cw, ch)) {
        Show("BIG redeye?", "Redeye reduction box out of Window!", MessageSink::Icon::None);
        return;
    }
    if (box.IsEmpty()) {
        Show("Please specify a redeye region\nby right button dragging the mouse!", "No redeye to process!",
             MessageSink::Icon::None);
        return;
    }
    const Image* image = m_pDoc->ImageToEdit();
    if (!image)
        return;
    const RedEyeCircle c = MapRedEyeBox(box, cw, ch, static_cast<std::int32_t>(image->columns),
                                        static_cast<std::int32_t>(image->rows));
    // Only the rows of the circle change: only they are copied back to the screen.
    const std::int64_t top = std::max<std::int64_t>(0, std::int64_t(c.cy) - c.radius - 1);
    m_pDoc->EditInPlace(
        [c, mode](Image* i, Problem& problem) { return ReduceRedEyeImage(i, c.cx, c.cy, c.radius, mode, problem); },
        RowRange{std::size_t(top), std::size_t(2 * std::int64_t(c.radius) + 3)});
    Edited(false);
}

void CLumoraView::OnNextPhoto() {
    Browse(1);
}

void CLumoraView::OnPreviousPhoto() {
    Browse(-1);
}

bool CLumoraView::TakesBrowseNow() const {
    return m_bBrowsing || (m_afterPaint && m_afterPaint->Preparing());
}

// Every Next and Previous adds to where the user is going. One given while a photo is read for a
// browse, or while the photo on screen is prepared, drops that read: the loop below (or the one
// queued) then reads only the photo the user has got to.
void CLumoraView::Browse(int step) {
    if (!HasPhoto() || step == 0)
        return;
    m_browseSteps += step;
    if (TakesBrowseNow()) {
        m_pDoc->DropRead(); // the loop running, or the step after the paint, goes on from here
        return;
    }
    RunBrowse();
}

void CLumoraView::RunBrowse() {
    if (TakesBrowseNow() || !HasPhoto()) // the running loop, or the one queued after it, goes on
        return;
    ClearSelections();
    BusyCursor busy;
    m_bBrowsing = true;
    while (m_browseSteps != 0) {
        const int steps = std::exchange(m_browseSteps, 0);
        switch (m_pDoc->BrowseBy(steps)) {
        case CLumoraDoc::BrowseResult::Shown:
            OnInitialUpdate();
            update();
            break;
        case CLumoraDoc::BrowseResult::Superseded: // dropped for a photo further on: its steps still count
            m_browseSteps += steps;
            break;
        case CLumoraDoc::BrowseResult::Kept:         // the user kept the edited photo
        case CLumoraDoc::BrowseResult::NoneReadable: // the document has said why, or Escape stopped it
        case CLumoraDoc::BrowseResult::NoPhoto:
        case CLumoraDoc::BrowseResult::EmptyList:
            m_browseSteps = 0;
            break;
        }
    }
    m_bBrowsing = false;
}

void CLumoraView::Show(std::string_view text, std::string_view caption, MessageSink::Icon icon) {
    if (m_pMessages)
        m_pMessages->ShowMessage(text, caption, icon);
}

} // namespace lumora
