// The crop box and the red-eye box: the state copies, the frames on the screen, the clearing
// operations and the mouse handlers that make and move the boxes.
#include "document/CLumoraDoc.h"
#include "imaging/Handles.h"
#include "view/CLumoraView.h"

#include <algorithm>

#include <QMouseEvent>

namespace lumora {

void CLumoraView::LoadSelection() {
    m_selection = m_pDoc->Selection();
}

void CLumoraView::StoreSelection() {
    m_pDoc->SetSelection(m_selection);
}

bool CLumoraView::IsPortrait() const {
    if (!ShowsPhoto())
        return false;
    // A first look stands for the photo being opened.
    if (m_pDoc->Preview())
        return m_pDoc->PreviewWidth() < m_pDoc->PreviewHeight();
    FIBITMAP* b = m_pDoc->Bitmap();
    return FreeImage_GetWidth(b) < FreeImage_GetHeight(b);
}

void CLumoraView::DrawDragRect(const Rect& r, int thickness, const Rect* last, int lastThickness) {
    // Toggling is its own inverse: the pixels both bands share end up as they were.
    QRegion changed;
    auto toggle = [&](const Rect& band, int t) {
        m_overlay.ToggleBand(band, t);
        for (const Rect& p : m_overlay.BandRects(band, t))
            changed += QRect(p.left, p.top, p.Width(), p.Height());
    };
    if (last)
        toggle(*last, lastThickness);
    toggle(r, thickness);
    if (!changed.isEmpty()) {
        m_pendingOverlay += changed;
        update(changed);
    }
}

void CLumoraView::DrawCropFrame() {
    DrawDragRect(m_selection.rcCrop, kCropFrameThickness, &m_selection.rcCropLast, kCropFrameThickness);
    m_selection.rcCropLast = m_selection.rcCrop;
}

void CLumoraView::DrawRedEyeFrame() {
    DrawDragRect(m_selection.rcRedEye, kRedEyeFrameThickness, &m_selection.rcRedEyeLast,
                 kRedEyeFrameThickness);
    m_selection.rcRedEyeLast = m_selection.rcRedEye;
}

void CLumoraView::ClearBoxes(bool crop, bool redEye) {
    if (!ShowsPhoto())
        return;
    LoadSelection();
    SelectionState& s = m_selection;
    if (crop) {
        if (!s.rcCrop.IsNull() && s.rcCrop == s.rcCropLast)
            DrawDragRect(s.rcCrop, kCropFrameThickness, nullptr, 0);
        s.rcCropLast = s.rcCrop = Rect{};
        s.bCropTracking = 0;
        s.nLastX = s.nLastY = 0;
        s.nCropUnit = SelectionState::kDefaultCropUnit;
    }
    if (redEye) {
        if (!s.rcRedEye.IsNull() && s.rcRedEye == s.rcRedEyeLast)
            DrawDragRect(s.rcRedEye, kRedEyeFrameThickness, nullptr, 0);
        s.rcRedEye = s.rcRedEyeLast = Rect{};
        s.nAnchorX = s.nAnchorY = 0;
    }
    StoreSelection();
}

void CLumoraView::ClearCropBox() {
    ClearBoxes(true, false);
}
void CLumoraView::ClearRedEyeBox() {
    ClearBoxes(false, true);
}
void CLumoraView::ClearSelections() {
    ClearBoxes(true, true);
}

// Mouse handlers ------------------------------------------------------------------------------

void CLumoraView::OnLButtonDown(unsigned flags, int x, int y) {
    if (!ShowsPhoto())
        return;
    LoadSelection();
    if (flags & MK_CONTROL) {
        m_selection.nCropUnit += 2;
        m_selection.rcCrop = CropBoxAround(x, y, m_selection.nCropUnit, IsPortrait());
        DrawCropFrame();
    }
    StoreSelection();
}

void CLumoraView::OnLButtonDblClk(unsigned flags, int x, int y) {
    if (!ShowsPhoto())
        return;
    if (flags & MK_CONTROL) {
        OnLButtonDown(flags, x, y);
        return;
    }
    ClearSelections();
}

void CLumoraView::OnRButtonDown(unsigned flags, int x, int y) {
    if (!ShowsPhoto())
        return;
    LoadSelection();
    if (flags & MK_CONTROL) {
        m_selection.nCropUnit -= 2;
        m_selection.rcCrop = CropBoxAround(x, y, m_selection.nCropUnit, IsPortrait());
        DrawCropFrame();
    } else {
        m_selection.nAnchorX = x;
        m_selection.nAnchorY = y;
    }
    StoreSelection();
}

void CLumoraView::OnRButtonDblClk(unsigned flags, int x, int y) {
    if (!ShowsPhoto())
        return;
    // Without Ctrl the anchor stays where the first press of the double-click put it.
    if (flags & MK_CONTROL)
        OnRButtonDown(flags, x, y);
}

void CLumoraView::OnMouseMove(unsigned flags, int x, int y) {
    LoadSelection();
    if (!ShowsPhoto())
        return;
    if (flags & (MK_LBUTTON | MK_CONTROL)) {
        ClearRedEyeBox(); // reloads the stored copy, which still equals ours
        SelectionState& s = m_selection;
        if (!s.bCropTracking) {
            s.bCropTracking = 1;
            if (!IsPortrait())
                s.nCropUnit += 20;
            s.rcCrop = CropBoxAround(x, y, s.nCropUnit, IsPortrait());
        } else {
            const int dx = x - s.nLastX, dy = y - s.nLastY;
            s.rcCrop = Rect{s.rcCrop.left + dx, s.rcCrop.top + dy, s.rcCrop.right + dx, s.rcCrop.bottom + dy};
        }
        s.nLastX = x;
        s.nLastY = y;
        DrawCropFrame();
    }
    if ((flags & MK_RBUTTON) && !(flags & MK_CONTROL)) {
        // Both buttons held: the crop branch's result is stored first, so that the clear below
        // erases the frame it drew and the screen keeps matching the state.
        StoreSelection();
        ClearCropBox();
        SelectionState& s = m_selection;
        s.rcRedEye = Rect{s.nAnchorX, s.nAnchorY, x, y};
        if (x > s.nAnchorX && y > s.nAnchorY)
            DrawRedEyeFrame();
        else
            s.rcRedEye = s.rcRedEyeLast;
    }
    StoreSelection();
}

namespace {

unsigned FlagsOf(const QMouseEvent* e) {
    unsigned flags = 0;
    if (e->buttons() & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton)
        flags |= MK_RBUTTON;
    if (e->modifiers() & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

} // namespace

void CLumoraView::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(FlagsOf(e), p.x(), p.y());
    else if (e->button() == Qt::RightButton)
        OnRButtonDown(FlagsOf(e), p.x(), p.y());
    else
        e->ignore(); // the back and forward buttons are the frame's
}

void CLumoraView::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        OnLButtonDblClk(FlagsOf(e), p.x(), p.y());
    else if (e->button() == Qt::RightButton)
        OnRButtonDblClk(FlagsOf(e), p.x(), p.y());
}

void CLumoraView::mouseMoveEvent(QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    // While a button is held Qt goes on reporting the mouse outside the view: a box dragged there
    // ends at the view's edge.
    if (e->buttons() & (Qt::LeftButton | Qt::RightButton))
        p = QPoint(std::clamp(p.x(), 0, std::max(0, width() - 1)), std::clamp(p.y(), 0, std::max(0, height() - 1)));
    OnMouseMove(FlagsOf(e), p.x(), p.y());
}

} // namespace lumora
