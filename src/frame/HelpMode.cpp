/*
 * Lets the user pick what help is wanted by clicking on it. Entering the mode installs an event
 * filter on the whole application, so a click reaches this object before the widget under it. One
 * callback turns the click into a context number, the mode ends, and the other callback receives
 * the number. A single flag pairs entering with leaving.
 */
#include "frame/HelpMode.h"

#include "core/CommandTable.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>

namespace lumora {

HelpMode::HelpMode(QStatusBar* statusBar, std::function<int(QWidget*, QPoint)> contextAt,
                   std::function<void(int)> launch, QObject* parent)
    : QObject(parent), m_statusBar(statusBar), m_contextAt(std::move(contextAt)),
      m_launch(std::move(launch)) {}

// Destroyed while active, it must still give back the override cursor, which belongs to the
// application and would outlive this object.
HelpMode::~HelpMode() {
    Leave();
}

void HelpMode::Enter() {
    if (m_active)
        return;
    m_active = true;
    m_statusBar->showMessage(QString::fromUtf8(kHelpModePrompt.data(), kHelpModePrompt.size()));
    QApplication::setOverrideCursor(Qt::WhatsThisCursor);
    qApp->installEventFilter(this);
}

void HelpMode::Leave() {
    if (!m_active)
        return;
    m_active = false;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    m_statusBar->clearMessage();
}

bool HelpMode::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Leave();
        return true;
    }
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Let the menu bar open its menus so that a menu item can be chosen for help.
    if (!widget || qobject_cast<QMenuBar*>(widget))
        return false;
    if (event->type() == QEvent::MouseButtonPress && widget->inherits("QMenu"))
        return true; // the release picks the item
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    const int context = m_contextAt(widget, global);
    // The mode ends before the popups close and help starts, so their events no longer pass
    // through this filter.
    Leave();
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    m_launch(context);
    return true;
}

} // namespace lumora
