#pragma once
// The application's way of waiting for a reader process: the window keeps painting, a busy
// cursor shows once the wait is noticeable, input starts nothing new, and Escape cancels.
#include "reading/ReadWaiter.h"

#include <QObject>
#include <QPointer>

class QProgressBar;
class QStatusBar;
class QWidget;

namespace lumora {

class BusyWait : public QObject, public ReadWaiter {
public:
    void Begin() override;
    bool KeepWaiting(std::chrono::milliseconds waited) override;
    void End() override;
    void ShowProgress(int permille, std::chrono::milliseconds waited) override;

    // Where a slow edit's progress shows, and after how long.
    void SetStatusBar(QStatusBar* bar);
    void SetProgressDelay(std::chrono::milliseconds delay) { m_progressAfter = delay; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_cancelled = false;
    bool m_cursor = false;
    int m_depth = 0;
    std::chrono::milliseconds m_progressAfter{500};
    QPointer<QStatusBar> m_statusBar;
    QPointer<QWidget> m_progressPane;
    QPointer<QProgressBar> m_progress; // in the pane
};

} // namespace lumora
