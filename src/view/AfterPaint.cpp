#include "view/AfterPaint.h"

#include "document/CLumoraDoc.h"
#include "reading/ReadWaiter.h"

#include <cstdint>

namespace lumora {

AfterPaint::AfterPaint(CLumoraDoc* doc, QObject* parent) : QObject(parent), m_pDoc(doc) {}

void AfterPaint::Schedule() {
    // The preparation may wait for a reader process: outside the paint, the window keeps painting.
    if (!m_pDoc || m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, [this] { Run(); }, Qt::QueuedConnection);
}

void AfterPaint::Run() {
    m_pending = false;
    const std::uint64_t revision = m_pDoc->Revision();
    // The display bitmap catches up with an edit the screen already shows.
    if (m_pDoc->BitmapBehind() && m_pDoc->CatchUpBitmap())
        emit BitmapCaughtUp();
    m_preparing = true;
    const bool prepared = m_pDoc->PrepareImages();
    m_preparing = false;
    if (m_browseWaiting && m_browseWaiting()) {
        // A browse given meanwhile dropped the preparation's read: it goes on from here.
        emit BrowseMayGoOn();
    } else if (prepared) {
        // Then the photo the user will probably want next is read while they look.
        m_pDoc->ReadNeighbourAhead();
        m_pDoc->OwnWorkingPixels();
    }
    // The readers the next open takes come up now, not while it was copied and painted, nor while
    // a read runs (a first look painted during it gets here too).
    if (!ReadInProgress())
        WarmUpReader();
    if (m_pDoc->Revision() != revision)
        emit ShownChanged();
}

} // namespace lumora
