#include "app/BusyWait.h"

#include <QApplication>

#include <QCursor>
#include <QEventLoop>
#include <QMetaObject>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QMouseEvent>
#include <algorithm>

namespace lumora {
namespace {

// A wait shorter than this passes without a cursor change.
constexpr std::chrono::milliseconds kBusyAfter{150};
// How often a wait looks at the time (the cursor) and the work's progress.
constexpr std::chrono::milliseconds kTick{20};

bool IsInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}

} // namespace

void BusyWait::Begin() {
    if (m_depth++ == 0) {
        m_cancelled = false;
        qApp->installEventFilter(this);
    }
}

void BusyWait::Wait(const std::function<bool()>& ended, std::atomic<bool>& cancel,
                    const std::function<int()>& progress) {
    if (ended())
        return;
    Begin();
    QEventLoop loop;
    Waiting waiting{ended, cancel, loop};
    m_waiting.push_back(&waiting);
    if (m_cancelled)
        cancel = true; // Escape came during an outer wait
    // The busy cursor once the wait is noticeable, and a slow edit's progress.
    const auto start = std::chrono::steady_clock::now();
    QTimer tick;
    tick.setInterval(kTick);
    connect(&tick, &QTimer::timeout, this, [&] {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (!m_cursor && waited >= kBusyAfter) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_cursor = true;
        }
        if (progress)
            ShowProgress(progress(), waited);
    });
    tick.start();
    // A wake-up that came before the loop runs is taken by it.
    if (!ended())
        loop.exec();
    m_waiting.pop_back();
    End();
    CheckWaiting(); // an outer wait whose work ended meanwhile
}

void BusyWait::Wake() {
    QMetaObject::invokeMethod(this, [this] { CheckWaiting(); }, Qt::QueuedConnection);
}

void BusyWait::CheckWaiting() {
    if (!m_waiting.empty() && m_waiting.back()->ended())
        m_waiting.back()->loop.quit();
}

void BusyWait::SetLiveWidget(QWidget* widget) {
    m_live = widget;
}

std::uint64_t BusyWait::Defer(std::function<void()> command) {
    m_deferred.emplace_back(++m_deferredCount, std::move(command));
    return m_deferredCount;
}

// One deferred command a turn of the event loop: a command that waits in turn defers those given
// meanwhile behind the ones still here.
void BusyWait::RunDeferred() {
    if (Busy() || m_deferred.empty())
        return;
    std::function<void()> command = std::move(m_deferred.front().second);
    m_deferred.pop_front();
    command();
    if (!m_deferred.empty() && !Busy())
        QTimer::singleShot(0, this, [this] { RunDeferred(); });
}

void BusyWait::End() {
    if (--m_depth > 0)
        return;
    qApp->removeEventFilter(this);
    if (m_cancelled)
        m_deferred.clear(); // what was given for the cancelled work goes with it
    if (!m_deferred.empty())
        QTimer::singleShot(0, this, [this] { RunDeferred(); });
    if (m_progressPane) {
        if (m_statusBar)
            m_statusBar->removeWidget(m_progressPane);
        delete m_progressPane;
    }
    if (m_cursor)
        QApplication::restoreOverrideCursor();
    m_cursor = false;
}

void BusyWait::SetStatusBar(QStatusBar* bar) {
    m_statusBar = bar;
}

void BusyWait::ShowProgress(int permille, std::chrono::milliseconds waited) {
    if (waited < m_progressAfter || !m_statusBar)
        return;
    if (!m_progress) {
        // Normal widgets of the status bar: a prompt left there would hide them.
        m_statusBar->clearMessage();
        m_progressPane = new QWidget(m_statusBar);
        auto* layout = new QHBoxLayout(m_progressPane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel(QStringLiteral("Working (Esc cancels)"), m_progressPane));
        m_progress = new QProgressBar(m_progressPane);
        m_progress->setObjectName(QStringLiteral("EditProgress"));
        m_progress->setRange(0, 1000);
        m_progress->setTextVisible(false);
        m_progress->setMaximumHeight(m_progressPane->fontMetrics().height());
        layout->addWidget(m_progress, 1);
        m_statusBar->addWidget(m_progressPane, 1);
        m_progressPane->show();
    }
    // An edit the library does not report on shows that it is busy, not how far it has got.
    if (permille > 0) {
        m_progress->setRange(0, 1000);
        m_progress->setValue(std::min(permille, 1000));
    } else if (m_progress->maximum() == 1000 && m_progress->value() <= 0) {
        m_progress->setRange(0, 0);
    }
}

bool BusyWait::eventFilter(QObject* watched, QEvent* event) {
    // The main window, and the document with it, stay until the read is over.
    if (event->type() == QEvent::Close && watched->inherits("QMainWindow")) {
        event->ignore();
        return true;
    }
    if (!IsInput(event->type()))
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_cancelled = true;
        m_deferred.clear();
        for (Waiting* waiting : m_waiting)
            waiting->cancel = true; // the work sees it, ends, and wakes the wait
        return true;
    }
    return !LetThrough(watched, event);
}

bool BusyWait::LetThrough(QObject* watched, QEvent* event) const {
    const bool window = watched->isWindowType(); // on its way to a widget, which is asked then
    auto* widget = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
    // Keys reach their shortcuts and the menus (Alt and a letter), whose commands are deferred
    // (the shortcut goes to the action itself). A menu opened from the menu bar is a popup, not a
    // loop of its own.
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        if (window)
            return true;
        if (!widget)
            return false;
        // The boxes on the view; a toolbar button, whose command is deferred; the back and forward
        // buttons, which the frame turns into commands. Not the menus: they would open a loop.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_live && (widget == m_live || m_live->isAncestorOf(widget)))
            return true;
        if (qobject_cast<QToolButton*>(widget))
            return true;
        return event->type() == QEvent::MouseButtonPress &&
               (mouse->button() == Qt::BackButton || mouse->button() == Qt::ForwardButton);
    }
    default:
        return false;
    }
}

} // namespace lumora
