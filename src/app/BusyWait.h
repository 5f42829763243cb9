#pragma once
// The application's way of waiting for a reader process or a long edit, which run on threads of their
// own and wake it when they end: meanwhile the window keeps painting,
// a busy cursor shows once the wait is noticeable, and Escape cancels. No input is lost: the mouse
// on the view is handled as it comes (the selection boxes need no working image), commands given
// meanwhile (keys, toolbar buttons, the mouse's back and forward buttons) wait in order and run
// once the wait is over; a cancel, or a message, drops them.
#include "reading/ReadWaiter.h"

#include <QEventLoop>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>
#include <QPointer>

class QProgressBar;
class QStatusBar;
class QWidget;

namespace lumora {

class BusyWait : public QObject, public ReadWaiter {
public:
    // Runs the application's own event loop until the work has ended, which the work's wake-up
    // (Wake, posted from its thread) tells; no event is handled here by hand.
    void Wait(const std::function<bool()>& ended, std::atomic<bool>& cancel,
              const std::function<int()>& progress) override;
    void Wake() override;

    // Whether a wait is going on: a command given now is to be deferred.
    bool Busy() const { return m_depth > 0; }
    // Runs `command` once no wait is going on, after those deferred before it; its number in the
    // queue (never 0).
    std::uint64_t Defer(std::function<void()> command);
    // The number of the last command waiting, 0 when none waits: a command that can take more of
    // the same (Next after Next) is still the last one when this is its number.
    std::uint64_t LastDeferred() const { return m_deferred.empty() ? 0 : m_deferred.back().first; }
    // Forgets the deferred commands (the user was told something, or cancelled).
    void DropDeferred() { m_deferred.clear(); }
    std::size_t DeferredCount() const { return m_deferred.size(); }
    // The widget whose mouse input is handled during a wait.
    void SetLiveWidget(QWidget* widget);

    // Where a slow edit's progress shows, and after how long.
    void SetStatusBar(QStatusBar* bar);
    void SetProgressDelay(std::chrono::milliseconds delay) { m_progressAfter = delay; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A wait going on: what ends it, the flag its cancel sets, the loop it runs.
    struct Waiting {
        const std::function<bool()>& ended;
        std::atomic<bool>& cancel;
        QEventLoop& loop;
    };
    // From here to End, input starts nothing new.
    void Begin();
    void End();
    void ShowProgress(int permille, std::chrono::milliseconds waited);
    // The innermost wait ends once its work has.
    void CheckWaiting();
    bool LetThrough(QObject* watched, QEvent* event) const;
    void RunDeferred();

    std::vector<Waiting*> m_waiting;

    std::deque<std::pair<std::uint64_t, std::function<void()>>> m_deferred;
    std::uint64_t m_deferredCount = 0;
    QPointer<QWidget> m_live;
    bool m_cancelled = false;
    bool m_cursor = false;
    int m_depth = 0;
    std::chrono::milliseconds m_progressAfter{500};
    QPointer<QStatusBar> m_statusBar;
    QPointer<QWidget> m_progressPane;
    QPointer<QProgressBar> m_progress; // in the pane
};

} // namespace lumora
