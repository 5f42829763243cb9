#pragma once
// The application's way of waiting for a reader process: the window keeps painting, a busy
// cursor shows once the wait is noticeable, input starts nothing new, and Escape cancels.
#include "reading/ReadWaiter.h"

#include <QObject>

namespace lumora {

class BusyWait : public QObject, public ReadWaiter {
public:
    void Begin() override;
    bool KeepWaiting(std::chrono::milliseconds waited) override;
    void End() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_cancelled = false;
    bool m_cursor = false;
    int m_depth = 0;
};

} // namespace lumora
