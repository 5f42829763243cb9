#include "app/BusyWait.h"

#include <QApplication>

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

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
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        m_cancelled = true;
    return true;
}

} // namespace lumora
