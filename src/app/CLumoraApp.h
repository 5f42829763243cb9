#pragma once
#include "core/CommandLine.h"
#include "core/CommandRouter.h"
#include "core/RecentFileList.h"
#include "app/BusyWait.h"
#include "reading/ReadingService.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QPrinter;

namespace lumora {

class CLumoraDoc;
class CLumoraView;
class CMainFrame;
class MessageSink;
struct Problem;

// Starts the program: settings, the command line, the one document, frame and view, and the
// application-level commands (New, Open, the recent files, Print Setup, About, Exit).
class CLumoraApp : public QObject, public CommandTarget {
    Q_OBJECT
public:
    CLumoraApp();
    ~CLumoraApp() override;

    // False ends the program without running the event loop.
    bool InitInstance(const std::vector<std::string>& args);
    // Writes the settings unless they were removed; returns the exit code.
    int ExitInstance(int code = 0);

    bool OnCommand(CommandId id, bool execute) override;

    // The framework's open path: full path, same-path check, open, recent list, refit.
    // False, with the user told why, when the file does not open; `problem` then says why.
    bool OpenDocumentFile(const std::string& name, Problem* problem = nullptr);
    void OnFileNew();

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    BusyWait& Waiter() { return m_busyWait; }
    CLumoraView* View() const { return m_pView; }
    CLumoraDoc* Doc() const { return m_pDoc.get(); }
    CLumoraDoc* Document() const { return m_pDoc.get(); }
    RecentFileList& RecentFiles() { return m_recentFiles; }
    QPrinter& Printer();
    int& PreviewPages() { return m_nPreviewPages; }
    const std::string& PathName() const;
    const std::string& Title() const;

    // The help file: the program's path with the extension ".HLP".
    static QString HelpFilePath();
    static std::string FullPath(const std::string& name);

private:
    void CreateFrame();
    void OnAppAbout();
    void OnAppExit();
    void OnFileOpen();
    void OpenChosenFile(const QString& chosen);
    void OnFilePrintSetup();
    void OnOpenRecentFile(int index);
    void Message(std::string_view text);
    std::vector<std::string> RecentMenuTexts() const;

    // First: made before and gone after everything that reads. Its readers end with it.
    ReadingService m_readingService;
    ReadingService::Scope m_readingInstalled{m_readingService};
    CommandRouter m_router;
    RecentFileList m_recentFiles;
    int m_nPreviewPages = 0;
    bool m_bSettingsRemoved = false;
    // While the photo named on the command line is read, the window shows with its first look.
    bool m_bShowOnFirstLook = false;
    std::unique_ptr<CLumoraDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    CLumoraView* m_pView = nullptr; // owned by the frame
    std::unique_ptr<QPrinter> m_pPrinter;
    std::unique_ptr<MessageSink> m_messages;
    BusyWait m_busyWait;
    // The browse waiting behind a wait, which later presses add their steps to, and its number there.
    std::shared_ptr<int> m_deferredBrowse;
    std::uint64_t m_deferredBrowseNumber = 0;
};

} // namespace lumora
