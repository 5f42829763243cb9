#pragma once
#include "core/CommandRouter.h"
#include "core/CommandTable.h"
#include "core/SelectionState.h"
#include "core/WindowFitting.h"

#include <QMainWindow>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMimeData;
class QMenu;
class QToolBar;

namespace lumora {

class HelpMode;

// The one top-level window: fixed size set by window fitting, caption "Lumora", menu, toolbar,
// status bar with prompts and key panes. Its menu, toolbar and keys are built from the
// command table and every command goes through the router.
class CMainFrame : public QMainWindow, public CommandTarget {
    Q_OBJECT
public:
    explicit CMainFrame(const CommandRouter& router, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The view fills what the bars leave.
    void SetView(QWidget* view);

    bool OnCommand(CommandId id, bool execute) override;

    QAction* Action(CommandId id) const;
    QToolBar* ToolBar() const { return m_wndToolBar; }
    QStatusBar* StatusBar() const { return m_wndStatusBar; }
    QLabel* KeyPane(int index) const { return m_keyPanes[static_cast<std::size_t>(index)]; }

    // Recent-file menu texts ("&1 name", ...), newest first; empty shows the placeholder.
    void SetRecentFileSource(std::function<std::vector<std::string>()> source);
    // Asked before a command runs: true when it has taken the command to run later (while the
    // program waits for a read or an edit). None by default: commands run at once.
    void SetCommandGate(std::function<bool(CommandId, std::function<void()>)> gate) { m_commandGate = std::move(gate); }

    // Re-asks the router which commands are handled.
    void UpdateCommandUi();

    // Sets the frame's client rectangle (menu, bars and view), given relative to the corner of
    // the screen the frame is on, and raises it; the user cannot resize it. The whole frame,
    // decorations included, is kept inside the screen's available area.
    void PlaceClient(const Rect& client);
    // Size of the screen the frame is on.
    QSize ScreenSize() const;

    // The help file: the program's path with the extension ".HLP".
    void SetHelpFile(const QString& path) { m_helpFile = path; }
    // Asks the help viewer for a context; none is installed, so the user is told.
    void LaunchHelp(int context);
    // Context of what is highlighted or under the pointer, else the frame's.
    int CurrentHelpContext() const;

    void UpdateKeyPanes();

    // The local file a drop would open: the first local file among its URLs, else empty.
    static QString DroppedFile(const QMimeData* data);

signals:
    // A file dropped on the window, to be opened as File > Open would.
    void FileDropped(const QString& path);

public:
    // Asked before the window closes; false keeps it open.
    void SetCloseCheck(std::function<bool()> check) { m_closeCheck = std::move(check); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    // Closing the window asks first when the photo has unsaved edits.
    void closeEvent(QCloseEvent* event) override;
    // The mouse's back and forward buttons browse, anywhere in the window.
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnHelp();
    void OnContextHelp();
    void OnHelpIndex();
    void CreateActions();
    void BuildMenu(QMenu* menu, std::span<const MenuNode> nodes);
    void CreateToolBar();
    void CreateStatusBar();
    void CreateBrowsingKeys();
    void UpdateRecentFileMenu();
    // Places the frame for the last client rectangle asked for, with the decorations as known now.
    void Place();
    FrameMargins Margins() const;

    const CommandRouter& m_router;
    std::function<bool(CommandId, std::function<void()>)> m_commandGate;
    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    std::map<CommandId, QAction*> m_actions;
    std::vector<QLabel*> m_keyPanes;
    std::function<std::vector<std::string>()> m_recentFiles;
    HelpMode* m_helpMode = nullptr;
    QString m_helpFile;
    std::function<bool()> m_closeCheck;
    Rect m_wantedClient;
    bool m_bPlaced = false;
    bool m_bReplacePending = false;
    FrameMargins m_placedMargins;         // the decorations the last placement allowed for
    mutable FrameMargins m_knownMargins;  // the window manager's, once it has shown the frame
};

} // namespace lumora
