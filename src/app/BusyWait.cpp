#include "app/BusyWait.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>

namespace lumora {
namespace {

// A wait shorter than this passes without a cursor change.
constexpr std::chrono::milliseconds kBusyAfter{150};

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

bool BusyWait::KeepWaiting(std::chrono::milliseconds waited) {
    if (!m_cursor && waited >= kBusyAfter) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_cursor = true;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return !m_cancelled;
}

void BusyWait::End() {
    if (--m_depth > 0)
        return;
    qApp->removeEventFilter(this);
    if (m_cursor)
        QApplication::restoreOverrideCursor();
    m_cursor = false;
}

bool BusyWait::eventFilter(QObject* watched, QEvent* event) {
    // The main window, and the document with it, stay until the read is over.
    if (event->type() == QEvent::Close && watched->inherits("QMainWindow")) {
        event->ignore();
        return true;
    }
    if (!IsInput(event->type()))
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        m_cancelled = true;
    return true;
}

} // namespace lumora
