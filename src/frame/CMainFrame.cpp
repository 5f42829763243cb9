/*
 * Builds the main window around one QAction per command, which the menus, toolbar, keys and mouse
 * buttons share. A trigger passes the optional gate, is executed by the router, and then every
 * action is enabled or disabled again by what the router handles. The window also takes dropped
 * files, polls the lock keys for its status panes and finds the help context under the pointer or
 * the menu highlight. Placement may take two passes: PlaceClient stores the wanted client area,
 * and event() places the window again if its real frame turns out not to fit.
 */
#include "frame/CMainFrame.h"

#include "Artwork.h"
#include "frame/HelpMode.h"
#include "frame/KeyIndicators.h"
#include "frame/MessageBox.h"

#include <QAction>
#include <QCloseEvent>
#include <QWindow>
#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace lumora {
namespace {

QString Text(std::string_view s) {
    // A string_view need not end in a zero byte, so its length is passed along.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Gives nothing for a null action or one without command data, such as a separator or a submenu's
// title, so callers can fall back to a wider help context.
std::optional<CommandId> CommandOf(const QAction* action) {
    if (!action || !action->data().isValid())
        return std::nullopt;
    return CommandFromInt(action->data().toInt());
}

// A key-state pane is always as wide as its name in its current font, lit or not, so a font or
// style that changes after start-up cannot cut it.
class KeyPaneLabel : public QLabel {
public:
    KeyPaneLabel(const char* name, QWidget* parent) : QLabel(parent) {
        setObjectName(QString::fromLatin1(name));
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setAlignment(Qt::AlignCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    // The width comes from the object name and not from the text, which is blank while the key is
    // off. A name 24 pixels wide in a frame of 1 gives 24 + 2 + 6 = 32.
    QSize sizeHint() const override {
        const QSize text = QLabel::sizeHint();
        return {fontMetrics().horizontalAdvance(objectName()) + 2 * frameWidth() + 6, text.height()};
    }
    // The same as the hint, so that a layout is never told the pane can be narrower than its name.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

} // namespace

CMainFrame::CMainFrame(const CommandRouter& router, QWidget* parent) : QMainWindow(parent), m_router(router) {
    // Caption and system menu, minimise, close: no sizing border, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(Text(kAppName));
    setWindowIcon(AppIcon());
    setContextMenuPolicy(Qt::NoContextMenu); // the bars cannot be hidden

    // The actions come first: the menus and the toolbar look them up with at(), which fails for a
    // command that has none. The status bar must exist before the help mode is given it and before
    // UpdateKeyPanes fills its panes.
    CreateActions();
    for (const MenuNode& top : MainMenu()) {
        QMenu* menu = menuBar()->addMenu(Text(top.text));
        BuildMenu(menu, top.children);
        // The prompt pane is blank once a menu closes.
        connect(menu, &QMenu::aboutToHide, this, [this] { m_wndStatusBar->clearMessage(); });
    }
    CreateToolBar();
    CreateStatusBar();
    CreateBrowsingKeys();
    setAcceptDrops(true);

    // The first function finds the help context at a point: a menu item, then a toolbar button,
    // then the frame itself. The second is called with the context that was picked.
    m_helpMode = new HelpMode(
        m_wndStatusBar,
        [this](QWidget* widget, QPoint global) {
            if (auto* menu = qobject_cast<QMenu*>(widget))
                if (auto id = CommandOf(menu->actionAt(menu->mapFromGlobal(global))))
                    return HelpContextForCommand(*id);
            if (auto* button = qobject_cast<QToolButton*>(widget))
                if (auto id = CommandOf(button->defaultAction()))
                    return HelpContextForCommand(*id);
            return HelpContextForFrame();
        },
        [this](int context) { LaunchHelp(context); }, this);

    // The lock keys can change while another window has the focus, when no key event comes here,
    // so they are asked for four times a second.
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateKeyPanes);
    idle->start(250);
    UpdateKeyPanes();
    UpdateCommandUi();
}

// The help mode restores the status bar when it goes, so it goes first.
CMainFrame::~CMainFrame() {
    delete m_helpMode;
}

void CMainFrame::SetView(QWidget* view) {
    setCentralWidget(view);
}

void CMainFrame::CreateActions() {
    // Gathered by command first, because setShortcuts replaces the whole list and a command may
    // have several keys. A command without any gets an empty list.
    QMap<int, QList<QKeySequence>> keys;
    for (const Accelerator& a : Accelerators())
        keys[ToInt(a.id)].append(QKeySequence(Text(a.keys), QKeySequence::PortableText));

    for (const CommandInfo& info : Commands()) {
        auto* action = new QAction(this);
        action->setData(ToInt(info.id));
        action->setStatusTip(Text(info.prompt));
        if (!info.tooltip.empty())
            action->setToolTip(Text(info.tooltip));
        action->setShortcuts(keys.value(ToInt(info.id)));
        action->setIconVisibleInMenu(false);
        // The lambdas below outlive this loop, so they hold a copy of the id and not a reference
        // to `info`.
        const CommandId id = info.id;
        connect(action, &QAction::triggered, this, [this, id] {
            // Everything is captured by value, so the gate may keep `run` and call it after this
            // handler has returned. When the gate answers true, nothing is run here; when it
            // answers false or none is set, the command runs at once.
            const auto run = [this, id] {
                m_router.Execute(id);
                // A command may change which others are possible, so the enabling is refreshed
                // straight after it.
                UpdateCommandUi();
            };
            if (!m_commandGate || !m_commandGate(id, run))
                run();
        });
        m_actions[id] = action;
        // Commands without a menu item or button are still reachable by their keys.
        addAction(action);
    }
}

// Calls itself for each popup, so submenus too refresh their enabling before they show and have
// their key presses seen by eventFilter.
void CMainFrame::BuildMenu(QMenu* menu, std::span<const MenuNode> nodes) {
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
    menu->installEventFilter(this);
    for (const MenuNode& node : nodes) {
        switch (node.kind) {
        case MenuNode::Kind::Separator:
            menu->addSeparator();
            break;
        case MenuNode::Kind::Popup:
            BuildMenu(menu->addMenu(Text(node.text)), node.children);
            break;
        case MenuNode::Kind::Item:
            QAction* action = m_actions.at(node.id);
            action->setText(Text(node.text));
            menu->addAction(action);
            // The one node for the first recent file brings in the actions for all kMaxRecentFiles
            // entries. UpdateRecentFileMenu then shows or hides them, so the menu is not rebuilt
            // when the list changes.
            if (node.id == CommandId::FileMru1) {
                // The placeholder and the entries that replace it.
                for (int i = 1; i < kMaxRecentFiles; ++i)
                    menu->addAction(m_actions.at(RecentFileCommand(i)));
                connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateRecentFileMenu);
            }
            break;
        }
    }
}

void CMainFrame::CreateToolBar() {
    m_wndToolBar = new QToolBar(this);
    m_wndToolBar->setObjectName("toolbar");
    m_wndToolBar->setMovable(false);
    m_wndToolBar->setFloatable(false);
    m_wndToolBar->setIconSize(QSize(kToolbarCellWidth, kToolbarCellHeight));
    // This action could hide the bar, so it is disabled as well as the context menu.
    m_wndToolBar->toggleViewAction()->setEnabled(false);
    for (const ToolbarSlot& slot : Toolbar()) {
        if (slot.separator) {
            m_wndToolBar->addSeparator();
            continue;
        }
        QAction* action = m_actions.at(slot.id);
        action->setIcon(ToolbarIcon(slot.image));
        m_wndToolBar->addAction(action);
        // Lets eventFilter see the pointer leave the button and clear its prompt.
        m_wndToolBar->widgetForAction(action)->installEventFilter(this);
    }
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
}

void CMainFrame::CreateStatusBar() {
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setSizeGripEnabled(false);
    // UpdateKeyPanes pairs the panes with the key states by position, so this order must match its
    // arrays.
    for (const char* name : {"CAP", "NUM", "SCRL"}) {
        auto* pane = new KeyPaneLabel(name, m_wndStatusBar);
        m_wndStatusBar->addPermanentWidget(pane);
        m_keyPanes.push_back(pane);
    }
    // Without a size grip the last pane would touch the window's edge and look cut off.
    m_wndStatusBar->setContentsMargins(0, 0, 4, 0);
    setStatusBar(m_wndStatusBar);
}

void CMainFrame::CreateBrowsingKeys() {
    // The keys other photo viewers browse with, through the toolbar's own commands (the same
    // enabling, the same clearing of the boxes); no menu shows them.
    const std::pair<Qt::Key, CommandId> keys[] = {
        {Qt::Key_Right, CommandId::NextPhoto},      {Qt::Key_PageDown, CommandId::NextPhoto},
        {Qt::Key_Space, CommandId::NextPhoto},      {Qt::Key_Left, CommandId::PreviousPhoto},
        {Qt::Key_PageUp, CommandId::PreviousPhoto}, {Qt::Key_Backspace, CommandId::PreviousPhoto},
    };
    // Each key triggers the action instead of calling the router, so the gate and the refresh of
    // the enabling apply here too.
    for (const auto& [key, id] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this, id] {
            if (QAction* action = Action(id))
                action->trigger();
        });
    }
}

// The side buttons of a mouse browse like the toolbar's Next and Previous; any other button is
// left to the base class.
void CMainFrame::mousePressEvent(QMouseEvent* event) {
    std::optional<CommandId> id;
    if (event->button() == Qt::ForwardButton)
        id = CommandId::NextPhoto;
    else if (event->button() == Qt::BackButton)
        id = CommandId::PreviousPhoto;
    if (!id) {
        QMainWindow::mousePressEvent(event);
        return;
    }
    if (QAction* action = Action(*id))
        action->trigger();
    event->accept();
}

// Returns the first local file and ignores the rest: a web link followed by two files gives the
// first of the two. An empty string means there is nothing to open, and the drag handlers refuse
// on that.
QString CMainFrame::DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

// Qt sends no move or drop events to a widget that did not accept the enter event, so the check
// starts here.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop is over: the file manager is not kept waiting while the photo is read.
    QTimer::singleShot(0, this, [this, path] { emit FileDropped(path); });
}

void CMainFrame::UpdateKeyPanes() {
    // When the lock state cannot be read, a default LockKeys stands in for it.
    const LockKeys keys = QueryLockKeys().value_or(LockKeys{});
    const bool on[] = {keys.caps, keys.num, keys.scroll};
    const char* names[] = {"CAP", "NUM", "SCRL"};
    for (std::size_t i = 0; i < m_keyPanes.size(); ++i) {
        const QString text = on[i] ? QString::fromLatin1(names[i]) : QString();
        // Set only on a change, since this runs on every tick and a new text makes the label lay
        // itself out again.
        if (m_keyPanes[i]->text() != text)
            m_keyPanes[i]->setText(text);
    }
}

// The source is kept and called again each time the menu holding the recent files opens, so
// whatever it captures must stay alive as long as this window may call it.
void CMainFrame::SetRecentFileSource(std::function<std::vector<std::string>()> source) {
    m_recentFiles = std::move(source);
    UpdateRecentFileMenu();
}

void CMainFrame::UpdateRecentFileMenu() {
    const std::vector<std::string> texts = m_recentFiles ? m_recentFiles() : std::vector<std::string>{};
    // With two texts, entries 0 and 1 show them and the rest are hidden. With none, only entry 0
    // shows, as the placeholder. Texts beyond kMaxRecentFiles are ignored.
    for (int i = 0; i < kMaxRecentFiles; ++i) {
        QAction* action = m_actions.at(RecentFileCommand(i));
        if (i < static_cast<int>(texts.size())) {
            action->setText(QString::fromUtf8(texts[static_cast<std::size_t>(i)]));
            action->setVisible(true);
        } else {
            action->setText(QStringLiteral("Recent File"));
            action->setVisible(i == 0); // the placeholder stays while the list is empty
        }
    }
    UpdateCommandUi();
}

void CMainFrame::UpdateCommandUi() {
    for (auto& [id, action] : m_actions)
        action->setEnabled(m_router.IsHandled(id));
}

// Null for a command without an action, so callers must check before they trigger it.
QAction* CMainFrame::Action(CommandId id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

bool CMainFrame::OnCommand(CommandId id, bool execute) {
    static const CommandEntry<CMainFrame> kMap[] = {
        {CommandId::Help, &CMainFrame::OnHelp},
        {CommandId::ContextHelp, &CMainFrame::OnContextHelp},
        {CommandId::HelpIndex, &CMainFrame::OnHelpIndex},
        {CommandId::DefaultHelp, &CMainFrame::OnHelpIndex},
    };
    return DispatchCommand(*this, kMap, id, execute);
}

void CMainFrame::OnHelp() {
    LaunchHelp(CurrentHelpContext());
}

void CMainFrame::OnContextHelp() {
    m_helpMode->Enter();
}

void CMainFrame::OnHelpIndex() {
    LaunchHelp(0);
}

// Looks from the most specific place to the least: the highlighted item of an open menu, a toolbar
// button under the pointer, then the frame. An open menu with nothing highlighted falls through to
// the toolbar.
int CMainFrame::CurrentHelpContext() const {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        if (auto id = CommandOf(menu->activeAction()))
            return HelpContextForCommand(*id);
    for (QAction* action : m_wndToolBar->actions()) {
        QWidget* button = m_wndToolBar->widgetForAction(action);
        // The toolbar's separators are in this list too; they carry no command, so CommandOf
        // passes over them.
        if (button && button->underMouse())
            if (auto id = CommandOf(action))
                return HelpContextForCommand(*id);
    }
    return HelpContextForFrame();
}

void CMainFrame::LaunchHelp(int /*context*/) {
    // No help viewer is installed for m_helpFile, so every request ends here.
    WidgetMessageSink(this).ShowMessage(kHelpFailed, kAppName, MessageSink::Icon::Warning);
}

void CMainFrame::PlaceClient(const Rect& client) {
    // The request is kept as it was made, so a second Place works from it and not from a position
    // already moved to fit. m_bPlaced lets event() correct the placement from now on.
    m_wantedClient = client;
    m_bPlaced = true;
    Place();
}

FrameMargins CMainFrame::Margins() const {
    // Known only once the window manager has framed the window; until then the last ones seen.
    if (const QWindow* handle = windowHandle(); handle && isVisible()) {
        const QMargins m = handle->frameMargins();
        // Margins that are all zero do not replace the last ones known.
        if (!m.isNull())
            m_knownMargins = FrameMargins{m.left(), m.top(), m.right(), m.bottom()};
    }
    return m_knownMargins;
}

void CMainFrame::Place() {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect whole = s ? s->geometry() : QRect(0, 0, 1024, 768);
    const QRect room = s ? s->availableGeometry() : whole;
    // QRect's right and bottom are the last pixel inside, while Rect's are one past it: a width of
    // 1024 from 0 has right() 1023 and becomes 1024.
    const auto toRect = [](const QRect& r) { return Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; };
    // Remembered so that event() can tell when the real decorations differ from those allowed for
    // here.
    m_placedMargins = Margins();
    const Rect client = KeepFrameInside(m_wantedClient, toRect(whole), toRect(room), m_placedMargins);
    // Fixing the size sets the minimum and the maximum together, so the window cannot be resized
    // by hand. setGeometry then places the client area, without the frame.
    setFixedSize(client.Width(), client.Height());
    setGeometry(client.left, client.top, client.Width(), client.Height());
    raise();
}

bool CMainFrame::event(QEvent* event) {
    // The decorations are known only after the window manager has framed the window: if they
    // differ from what the placement allowed for and push the frame off the available area,
    // place it again, once for each change of the decorations.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::WindowActivate:
        // Nothing is checked before PlaceClient has given a position, nor while a new placement is
        // already queued, so a burst of events leads to one Place. If the window was placed with a
        // top margin of 0 and now has 30, the margins differ and the frame is tested against the
        // screen.
        if (m_bPlaced && !m_bReplacePending && isVisible() && Margins() != m_placedMargins) {
            const QScreen* s = screen();
            if (s && !s->availableGeometry().contains(frameGeometry())) {
                m_bReplacePending = true;
                // Queued, because Place moves the window and would otherwise bring new Move events
                // into this handler while it is still running.
                QTimer::singleShot(0, this, [this] {
                    m_bReplacePending = false;
                    Place();
                });
            } else {
                // The frame needs no correction, so these margins are accepted and later events
                // with the same ones skip the test.
                m_placedMargins = Margins();
            }
        }
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A check that answers false keeps the window open; with no check set, it closes.
    if (m_closeCheck && !m_closeCheck()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// The whole screen, including what panels take up, with the same fallback size as Place when there
// is no screen.
QSize CMainFrame::ScreenSize() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize(1024, 768);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // F1 over an open menu asks for the highlighted item's help.
    if (event->type() == QEvent::KeyPress && qobject_cast<QMenu*>(watched) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        // Read before the menus close, since it depends on the active popup and its highlighted
        // item.
        const int context = CurrentHelpContext();
        // Closing the active popup can leave its parent menu as the next one, so this goes on
        // until none is open.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // The help waits until the menus have finished closing, so its message box does not open
        // inside their event handling.
        QTimer::singleShot(0, this, [this, context] { LaunchHelp(context); });
        // The key has been dealt with and must not reach the menu as well.
        return true;
    }
    // A button's prompt shows only while the pointer rests on it.
    if (event->type() == QEvent::Leave && qobject_cast<QToolButton*>(watched))
        m_wndStatusBar->clearMessage();
    return QMainWindow::eventFilter(watched, event);
}

} // namespace lumora
