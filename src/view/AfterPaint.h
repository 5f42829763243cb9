#pragma once
// What the view has the document do once a photo is on screen, queued after the paint and never
// done inside it (a paint only reads the document): the display bitmap caught up with an edit the
// screen already shows, the working image and Undo's baseline prepared, the neighbour read ahead
// while the user looks, and the next readers started.
#include <QObject>

#include <functional>

namespace lumora {

class CLumoraDoc;

class AfterPaint : public QObject {
    Q_OBJECT
public:
    explicit AfterPaint(CLumoraDoc* doc, QObject* parent = nullptr);

    // Queues the work; any number of paints before it runs ask for it once.
    void Schedule();
    // The photo on screen is being prepared: that read is waited for, and a browse may drop it.
    bool Preparing() const { return m_preparing; }
    // Whether the user has asked for another photo meanwhile: the neighbour is then not read ahead.
    void SetBrowseWaiting(std::function<bool()> waiting) { m_browseWaiting = std::move(waiting); }

signals:
    // Done while a browse was waiting: it goes on from here.
    void BrowseMayGoOn();
    // The photo shown changed while the work ran (it was replaced, or proved not editable).
    void ShownChanged();
    // The display bitmap has caught up with the edit shown: a paint that could not draw it may now.
    void BitmapCaughtUp();

private:
    void Run();

    CLumoraDoc* m_pDoc;
    std::function<bool()> m_browseWaiting;
    bool m_pending = false;
    bool m_preparing = false;
};

} // namespace lumora
