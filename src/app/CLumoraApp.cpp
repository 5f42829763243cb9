#include "app/CLumoraApp.h"

#include "app/CAboutDlg.h"
#include "app/ProfileSettings.h"
#include "core/CommandTable.h"
#include "document/CLumoraDoc.h"
#include "document/FolderList.h"
#include "frame/CMainFrame.h"
#include "frame/MessageBox.h"
#include "view/CLumoraView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSettings>

#include <filesystem>

// The application only wires the parts together: the imaging libraries stay behind the document.
#if defined(FREEIMAGE_H) || defined(MAGICKCORE_CORE_H)
#error "FreeImage or MagickCore reached the application through a header"
#endif

namespace lumora {
namespace {

constexpr std::string_view kOpenFilterName = "Common Photo Files(*.jpg; *.bmp; *.tif; *.png)";
constexpr std::string_view kOpenFilterPatterns =
    "*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.png;*.JPG;*.JPEG;*.BMP;*.TIF;*.TIFF;*.PNG";
// Formats read since: a phone's HEIC, AVIF, JPEG XL and camera raw, beside the first filter.
constexpr std::string_view kNewerFilterName = "Phone, JPEG XL and Camera Raw Photos(*.heic; *.avif; *.jxl; *.dng)";
constexpr std::string_view kNewerFilterExtensions[] = {"heic", "heif", "avif", "jxl", "dng", "cr2", "cr3", "crw",
                                                       "nef",  "nrw",  "arw",  "srf", "sr2", "orf", "rw2", "raf",
                                                       "pef",  "srw",  "x3f",  "3fr", "iiq", "erf", "kdc", "mrw"};
constexpr std::string_view kDdeRefused =
    "Lumora takes no dynamic data exchange requests. Start it with the name of a photo instead.";

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Messages of the application itself are owned by the main window when it is on screen; before
// it is (a message at start-up), a box stands on its own in the middle of the screen.
class AppMessageSink : public MessageSink {
public:
    explicit AppMessageSink(CLumoraApp& app) : m_app(app) {}
    void ShowMessage(std::string_view text, std::string_view caption, Icon icon) override {
        // Commands given during the wait that ends in this message were given for what failed.
        m_app.Waiter().DropDeferred();
        QWidget* view = m_app.View();
        WidgetMessageSink(view && view->isVisible() ? view : nullptr).ShowMessage(text, caption, icon);
    }
    SaveAnswer AskToSave(std::string_view text, std::string_view caption) override {
        QWidget* view = m_app.View();
        return WidgetMessageSink(view && view->isVisible() ? view : nullptr).AskToSave(text, caption);
    }

private:
    CLumoraApp& m_app;
};

} // namespace

CLumoraApp::CLumoraApp() : m_messages(std::make_unique<AppMessageSink>(*this)) {
    // Qt keeps its own settings (the file dialogs' folder history) in a file every Qt program of
    // the user shares, which Unregister could not clean without touching theirs. Lumora keeps
    // none: its only settings are Lumora.ini. A folder that cannot exist takes Qt's writes.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null/lumora"));
    m_readingService.SetWaiter(&m_busyWait);
    // The first photo's reader comes up while the window does.
    m_readingService.WarmUp();
}

CLumoraApp::~CLumoraApp() {
    m_readingService.SetWaiter(nullptr);
    m_router.SetTargets({});
    m_pMainFrame.reset();
}

const std::string& CLumoraApp::PathName() const {
    static const std::string none;
    return m_pDoc ? m_pDoc->GetPathName() : none;
}

const std::string& CLumoraApp::Title() const {
    static const std::string none;
    return m_pDoc ? m_pDoc->GetTitle() : none;
}

QString CLumoraApp::HelpFilePath() {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return program.absolutePath() + QLatin1Char('/') + program.completeBaseName() + QStringLiteral(".HLP");
}

std::string CLumoraApp::FullPath(const std::string& name) {
    return AbsolutePath(name);
}

void CLumoraApp::Message(std::string_view text) {
    m_messages->ShowMessage(text, kAppName, MessageSink::Icon::Warning);
}

bool CLumoraApp::InitInstance(const std::vector<std::string>& args) {
    ProfileSettings::Load(m_recentFiles, m_nPreviewPages);
    const CommandLineInfo info = ParseCommandLine(args);
    using Shell = CommandLineInfo::Shell;

    switch (info.shellCommand) {
    case Shell::FileNew:
        OnFileNew();
        break;
    case Shell::FileOpen: {
        Problem problem;
        // A file that is there is read with the window already on screen and the busy cursor, as
        // a later open is; a name that leads to no file ends with its message and no window.
        if (QFileInfo(QFile::decodeName(QByteArray::fromStdString(FullPath(info.fileName)))).isFile()) {
            CreateFrame();
            m_pView->OnInitialUpdate();
            m_pMainFrame->show();
        }
        m_bShowOnFirstLook = true;
        const bool opened = OpenDocumentFile(info.fileName, &problem);
        m_bShowOnFirstLook = false;
        if (!opened) {
            // A file that is there but no photo leaves the empty window, to open another.
            const ProblemKind why = problem.kind;
            if (why != ProblemKind::NotAPhoto && why != ProblemKind::Damaged &&
                why != ProblemKind::TooLarge && why != ProblemKind::OutOfMemory &&
                why != ProblemKind::DecoderStopped && why != ProblemKind::TooSlow &&
                why != ProblemKind::Cancelled) {
                m_pMainFrame.reset();
                m_pView = nullptr;
                return false;
            }
            m_pView->OnInitialUpdate();
        }
        break;
    }
    case Shell::FilePrint:
    case Shell::FilePrintTo:
        if (info.fileName.empty()) {
            Message(kPrintNameMissing);
            return false;
        }
        // Printed from the hidden window, then the program ends.
        if (OpenDocumentFile(info.fileName)) {
            if (info.shellCommand == Shell::FilePrintTo)
                Printer().setPrinterName(QString::fromLocal8Bit(info.printerName));
            m_router.Execute(CommandId::FilePrintDirect);
        }
        return false;
    case Shell::FileDde:
        Message(kDdeRefused);
        return false;
    case Shell::AppUnregister:
        // Nothing was ever registered with the desktop; only the settings go.
        ProfileSettings::Remove();
        m_bSettingsRemoved = true;
        if (!info.runEmbedded)
            Message(kUnregisterDone);
        return false;
    }
    m_pMainFrame->show();
    m_pMainFrame->activateWindow();
    return true;
}

int CLumoraApp::ExitInstance(int code) {
    if (!m_bSettingsRemoved)
        ProfileSettings::Save(m_recentFiles, m_nPreviewPages);
    return code;
}

void CLumoraApp::CreateFrame() {
    m_pDoc = std::make_unique<CLumoraDoc>();
    m_pDoc->SetMessageSink(m_messages.get());
    m_pMainFrame = std::make_unique<CMainFrame>(m_router);
    m_pView = new CLumoraView(m_pDoc.get(), m_pMainFrame.get());
    m_pView->SetPrintSettings(&Printer(), &m_nPreviewPages);
    m_pView->SetMessageSink(m_messages.get());
    m_busyWait.SetStatusBar(m_pMainFrame->StatusBar());
    m_busyWait.SetLiveWidget(m_pView);
    m_pMainFrame->SetCommandGate([this](CommandId id, std::function<void()> command) {
        if (!m_busyWait.Busy())
            return false;
        const bool browse = id == CommandId::NextPhoto || id == CommandId::PreviousPhoto;
        // Where the user is going overrides the read for where they were: taken at once.
        if (browse && m_pView->TakesBrowseNow())
            return false;
        // Next after Next, behind another wait (an open, an edit): one browse the whole way, the
        // photos passed not read. Anything given between them keeps its place.
        if (browse) {
            const int step = id == CommandId::NextPhoto ? 1 : -1;
            if (!m_deferredBrowse || m_busyWait.LastDeferred() != m_deferredBrowseNumber) {
                auto steps = std::make_shared<int>(0);
                m_deferredBrowse = steps;
                m_deferredBrowseNumber = m_busyWait.Defer([this, steps] {
                    if (m_deferredBrowse == steps)
                        m_deferredBrowse.reset();
                    m_pView->BrowseBy(*steps);
                });
            }
            *m_deferredBrowse += step;
            return true;
        }
        m_busyWait.Defer(std::move(command));
        return true;
    });
    // The view says what client rectangle fits the photo; the frame takes it.
    connect(m_pView, &CLumoraView::ClientRectRequested, m_pMainFrame.get(), &CMainFrame::PlaceClient);
    // A large photo named on the command line is on screen from its first look, as in File >
    // Open, rather than once it is read whole.
    connect(m_pView, &CLumoraView::ClientRectRequested, m_pMainFrame.get(), [this] {
        if (m_bShowOnFirstLook && m_pDoc->Preview() && !m_pMainFrame->isVisible()) {
            m_pMainFrame->show();
            m_pMainFrame->activateWindow();
        }
    });
    // A file dropped on the window opens as one chosen in the Open dialog.
    connect(m_pMainFrame.get(), &CMainFrame::FileDropped, m_pMainFrame.get(),
            [this](const QString& path) { OpenChosenFile(path); });
    // Closing the window (Exit, the title bar's button) keeps unsaved edits unless the user lets them go.
    m_pMainFrame->SetCloseCheck([this] { return m_pDoc->SaveModified(); });
    m_pMainFrame->SetView(m_pView);
    m_pMainFrame->SetHelpFile(HelpFilePath());
    m_router.SetTargets({m_pView, m_pDoc.get(), m_pMainFrame.get(), this});
    m_pMainFrame->SetRecentFileSource([this] { return RecentMenuTexts(); });
}

void CLumoraApp::OnFileNew() {
    if (!m_pMainFrame)
        CreateFrame();
    m_pDoc->SetPathName({});
    m_pDoc->SetTitle(std::string(kUntitled));
    m_pDoc->OnNewDocument();
    m_pView->OnInitialUpdate();
}

bool CLumoraApp::OpenDocumentFile(const std::string& name, Problem* problem) {
    if (!m_pMainFrame)
        CreateFrame();
    const std::string full = FullPath(name);
    // The photo on screen (after browsing, not the one first opened) is not read again.
    if (m_pDoc->Bitmap() && full == m_pDoc->ImageInfo().filename) {
        m_pMainFrame->raise();
        m_pMainFrame->activateWindow();
        return true;
    }
    if (!m_pDoc->OnOpenDocument(full, problem))
        return false;
    m_pDoc->SetPathName(full);
    m_pDoc->SetTitle(std::filesystem::path(full).filename().string());
    m_recentFiles.Add(full);
    m_pView->OnInitialUpdate();
    return true;
}

std::vector<std::string> CLumoraApp::RecentMenuTexts() const {
    const std::string currentDir = QFile::encodeName(QDir::currentPath()).toStdString();
    std::vector<std::string> texts;
    for (int i = 0; i < static_cast<int>(m_recentFiles.Entries().size()); ++i)
        texts.push_back(m_recentFiles.MenuText(i, currentDir));
    return texts;
}

bool CLumoraApp::OnCommand(CommandId id, bool execute) {
    if (auto index = RecentFileIndex(id)) {
        // The placeholder is disabled while the list is empty.
        if (*index >= static_cast<int>(m_recentFiles.Entries().size()))
            return false;
        if (execute)
            OnOpenRecentFile(*index);
        return true;
    }
    static const CommandEntry<CLumoraApp> kMap[] = {
        {CommandId::AppAbout, &CLumoraApp::OnAppAbout},
        {CommandId::FileNew, &CLumoraApp::OnFileNew},
        {CommandId::FileOpen, &CLumoraApp::OnFileOpen},
        {CommandId::FilePrintSetup, &CLumoraApp::OnFilePrintSetup},
        {CommandId::AppExit, &CLumoraApp::OnAppExit},
    };
    return DispatchCommand(*this, kMap, id, execute);
}

void CLumoraApp::OnAppExit() {
    if (m_pMainFrame)
        m_pMainFrame->close();
}

void CLumoraApp::OnAppAbout() {
    CAboutDlg dlg(m_pMainFrame.get());
    dlg.exec();
}

void CLumoraApp::OnFileOpen() {
    QString patterns = Text(kOpenFilterPatterns);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    QFileDialog dialog(m_pMainFrame.get(), QStringLiteral("Open"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(QDir::current());
    QStringList newer;
    for (std::string_view extension : kNewerFilterExtensions)
        newer << QStringLiteral("*.") + Text(extension);
    for (std::string_view extension : kNewerFilterExtensions)
        newer << QStringLiteral("*.") + Text(extension).toUpper();
    dialog.setNameFilters({Text(kOpenFilterName) + QStringLiteral(" (") + patterns + QLatin1Char(')'),
                           Text(kNewerFilterName) + QStringLiteral(" (") + newer.join(QLatin1Char(' ')) +
                               QLatin1Char(')'),
                           QStringLiteral("All Files (*.*) (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenChosenFile(dialog.selectedFiles().constFirst());
}

void CLumoraApp::OpenChosenFile(const QString& chosen) {
    // As the platform's dialog did, the chosen folder becomes the current directory.
    QDir::setCurrent(QFileInfo(chosen).absolutePath());
    OpenDocumentFile(QFile::encodeName(chosen).toStdString());
}

void CLumoraApp::OnOpenRecentFile(int index) {
    const std::string path = m_recentFiles.Entries().at(static_cast<std::size_t>(index));
    // A read the user cancelled says nothing against the file.
    if (Problem problem; !OpenDocumentFile(path, &problem) && problem.kind != ProblemKind::Cancelled)
        m_recentFiles.Remove(index);
}

QPrinter& CLumoraApp::Printer() {
    if (!m_pPrinter)
        m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_pPrinter;
}

void CLumoraApp::OnFilePrintSetup() {
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        Message(kNoPrinter);
        return;
    }
    QPrintDialog dialog(&Printer(), m_pMainFrame.get());
    dialog.setOptions(QAbstractPrintDialog::PrintDialogOptions());
    dialog.exec();
}

} // namespace lumora
