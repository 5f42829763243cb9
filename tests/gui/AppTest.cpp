// Start-up, settings, the recent-file list and the About box through the real application object.
#include "GuiTestSupport.h"
#include "app/CAboutDlg.h"
#include "app/CLumoraApp.h"
#include "app/ProfileSettings.h"
#include "core/CommandTable.h"
#include "document/CLumoraDoc.h"
#include "frame/CMainFrame.h"
#include "reading/ReadWaiter.h"
#include "view/CLumoraView.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPrinterInfo>
#include <QScreen>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include <fstream>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

QString SettingsPath(const TempConfigHome& home) {
    return home.Path() + "/Local AppWizard-Generated Applications/Lumora.ini";
}

} // namespace

TEST(Settings, RoundTripThroughTheIniFile) {
    TempConfigHome home;
    RecentFileList written;
    const std::string odd = std::string("/photos/caf\xE9 \xFF.jpg"); // not UTF-8
    for (const std::string& p : {std::string("/photos/a.jpg"), odd, std::string("/photos/R&D.jpg")})
        written.Add(p);
    ProfileSettings::Save(written, 0);
    ASSERT_TRUE(QFileInfo::exists(SettingsPath(home)));
    EXPECT_EQ(ProfileSettings::FilePath(), SettingsPath(home));
    {
        QSettings raw(SettingsPath(home), QSettings::IniFormat);
        EXPECT_EQ(raw.value("Recent File List/File1").toString(), "/photos/R&D.jpg");
        EXPECT_EQ(raw.value("Recent File List/File3").toString(), "/photos/a.jpg");
        EXPECT_FALSE(raw.contains("Recent File List/File4"));
        EXPECT_FALSE(raw.contains("Settings/PreviewPages")); // only once chosen
    }

    RecentFileList read;
    int pages = -1;
    ProfileSettings::Load(read, pages);
    EXPECT_EQ(read.Entries(), written.Entries());
    EXPECT_EQ(pages, 0);

    read.Remove(0);
    ProfileSettings::Save(read, 2);
    RecentFileList again;
    ProfileSettings::Load(again, pages);
    EXPECT_EQ(again.Entries(), read.Entries());
    EXPECT_EQ(pages, 2);
    QSettings raw(SettingsPath(home), QSettings::IniFormat);
    EXPECT_FALSE(raw.contains("Recent File List/File3")); // the section was rewritten whole
    // The recent photos' paths are the user's alone, after every save.
    for (int save = 0; save < 2; ++save) {
        struct stat file {}, folder{};
        ASSERT_EQ(stat(QFile::encodeName(SettingsPath(home)).constData(), &file), 0);
        ASSERT_EQ(stat(QFile::encodeName(QFileInfo(SettingsPath(home)).absolutePath()).constData(), &folder), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        ProfileSettings::Save(read, 1);
    }
}

TEST(Settings, UnregisterRemovesTheFileAndItsFolderAndWritesNothingAtExit) {
    struct Case {
        std::vector<std::string> args;
        bool message;
    };
    for (const Case& c : {Case{{"/Unregister"}, true}, Case{{"-unregserver", "/Embedding"}, false}}) {
        TempConfigHome home;
        RecentFileList list;
        list.Add("/photos/a.jpg");
        ProfileSettings::Save(list, 2);
        ASSERT_TRUE(QFileInfo::exists(SettingsPath(home)));

        ModalCloser closer;
        CLumoraApp app;
        EXPECT_FALSE(app.InitInstance(c.args));
        app.ExitInstance();
        EXPECT_FALSE(QFileInfo::exists(SettingsPath(home)));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(SettingsPath(home)).absolutePath()));
        ASSERT_EQ(closer.Seen().size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(closer.Seen()[0].text,
                      "System registry entries have been removed and the INI file (if any) was deleted.");
        }
    }
}

TEST(Startup, CommandLineForms) {
    TempConfigHome home;
    QTemporaryDir dir;
    {
        CLumoraApp app;
        ASSERT_TRUE(app.InitInstance({}));
        EXPECT_EQ(app.Title(), "Untitled");
        EXPECT_TRUE(app.MainFrame()->isVisible());
        app.ExitInstance();
    }
    EXPECT_TRUE(QFileInfo::exists(SettingsPath(home))); // written at exit
    {
        // A missing file: the message names it, stands in the middle of the screen, and the
        // program ends without a window.
        QPoint offCentre(9999, 9999);
        ModalCloser closer([&](QDialog* box) {
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            offCentre = box->frameGeometry().center() - screen.center();
        });
        CLumoraApp app;
        const std::string missing = (dir.path() + "/missing.jpg").toStdString();
        EXPECT_FALSE(app.InitInstance({missing}));
        EXPECT_EQ(app.MainFrame(), nullptr);
        ASSERT_EQ(closer.Seen().size(), 1u);
        EXPECT_EQ(closer.Seen()[0].text.toStdString(), missing + " was not found.");
        EXPECT_LE(offCentre.manhattanLength(), 40) << offCentre.x() << ", " << offCentre.y();
        app.ExitInstance();
    }
    {
        ModalCloser closer;
        CLumoraApp app;
        EXPECT_FALSE(app.InitInstance({"/dde"}));
        ASSERT_EQ(closer.Seen().size(), 1u);
        EXPECT_EQ(closer.Seen()[0].title, "Lumora");
        app.ExitInstance();
    }
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        // Printing with no printer: the user is told, and the program ends.
        const std::string photo = (dir.path() + "/print.png").toStdString();
        ASSERT_TRUE(WritePhoto(photo, 40, 30, [](int, int) { return qRgb(0, 0, 0); }));
        ModalCloser closer;
        CLumoraApp app;
        EXPECT_FALSE(app.InitInstance({"/p", photo}));
        ASSERT_EQ(closer.Seen().size(), 1u);
        EXPECT_EQ(closer.Seen()[0].text, "No printer is available. Install a printer and try again.");
        EXPECT_FALSE(app.MainFrame()->isVisible());
        app.ExitInstance();
    }
    for (const char* print : {"/p", "-pt"}) {
        // Printing with no file named: the user is told the name is missing; no window.
        ModalCloser closer;
        CLumoraApp app;
        EXPECT_FALSE(app.InitInstance({print}));
        ASSERT_EQ(closer.Seen().size(), 1u) << print;
        EXPECT_NE(closer.Seen()[0].text.indexOf("is missing"), -1) << closer.Seen()[0].text.toStdString();
        EXPECT_TRUE(app.MainFrame() == nullptr || !app.MainFrame()->isVisible());
        app.ExitInstance();
    }
    {
        // Printing a missing file ends in an orderly way too.
        ModalCloser closer;
        CLumoraApp app;
        EXPECT_FALSE(app.InitInstance({"/p", (dir.path() + "/missing.jpg").toStdString()}));
        EXPECT_EQ(closer.Seen().size(), 1u);
        app.ExitInstance();
    }
}

// A large photo named on the command line is on screen from its first look, in a window already
// fitted to it, while the photo itself is still being read; a small one shows once it is read.
// The large photo's own read is held until its first look is painted, so that the look comes
// first however busy the machine is (the photo may well come first on a loaded one, and then no
// look is needed).
TEST(Startup, ALargePhotoIsShownFromItsFirstLook) {
    TempConfigHome home;
    QTemporaryDir dir;
    const std::string large = (dir.path() + "/large.jpg").toStdString();
    const std::string small = (dir.path() + "/small.jpg").toStdString();
    ASSERT_TRUE(WriteLargeJpeg(large));
    ASSERT_TRUE(WritePhoto(small, 120, 80, [](int, int) { return qRgb(200, 40, 40); }, FIF_JPEG));
    struct Case {
        const std::string& photo;
        bool firstLook;
    };
    for (const Case& c : {Case{large, true}, Case{small, false}}) {
        SCOPED_TRACE(c.photo);
        // What was on screen at each paint of the view: whether it was the first look, the
        // window's size and whether the photo itself was in yet.
        struct PaintWatch : QObject {
            CLumoraApp* app = nullptr;
            QString gate; // opened once the first look is painted
            int firstLookPaints = 0;
            bool photoAlreadyIn = false;
            QSize frameDuring;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Paint && watched == app->View() && app->Doc()->Preview()) {
                    if (!gate.isEmpty())
                        QFile(gate).open(QIODevice::WriteOnly);
                    ++firstLookPaints;
                    photoAlreadyIn |= app->Doc()->Bitmap() != nullptr;
                    frameDuring = app->MainFrame()->size();
                }
                return false;
            }
        } watch;
        if (c.firstLook) {
            watch.gate = dir.path() + "/gate";
            qputenv("LUMORA_READER", LUMORA_GATED_READER_PATH);
            qputenv("LUMORA_READER_GATE", QFile::encodeName(watch.gate));
            qputenv("LUMORA_READER_GATE_JOB", "display");
            DiscardWarmReader();
        }
        ModalCloser closer;
        CLumoraApp app;
        // The application's own readers kept ready come up, as they do while the window is made.
        if (!c.firstLook) {
            ASSERT_TRUE(WaitForReadyReaders(60s));
        }
        watch.app = &app;
        qApp->installEventFilter(&watch);
        const bool shown = app.InitInstance({c.photo});
        qApp->removeEventFilter(&watch);
        if (c.firstLook) {
            QFile(watch.gate).open(QIODevice::WriteOnly); // no reader is left waiting
            qputenv("LUMORA_READER", LUMORA_READER_PATH);
            qunsetenv("LUMORA_READER_GATE");
            qunsetenv("LUMORA_READER_GATE_JOB");
            DiscardWarmReader();
        }
        ASSERT_TRUE(shown);
        EXPECT_TRUE(closer.Seen().empty());
        EXPECT_TRUE(app.MainFrame()->isVisible());
        if (c.firstLook) {
            EXPECT_GE(watch.firstLookPaints, 1) << "the window showed with the first look";
            EXPECT_FALSE(watch.photoAlreadyIn);
            EXPECT_EQ(watch.frameDuring, app.MainFrame()->size()) << "fitted to the photo from the start";
            EXPECT_EQ(FreeImage_GetWidth(app.Doc()->Bitmap()), 7200u);
        } else {
            EXPECT_EQ(watch.firstLookPaints, 0);
        }
        app.ExitInstance();
    }
}

// A photo named on the command line is read with the window already on screen; a damaged one
// (eight bytes of EXR, on which the decoder loops) costs seconds, then its message, and the empty
// window stays to open another.
TEST(Startup, TheWindowShowsAtOnceWhileThePhotoIsRead) {
    TempConfigHome home;
    QTemporaryDir dir;
    const std::string loop = (dir.path() + "/loop.exr").toStdString();
    {
        QFile file(QString::fromStdString(loop));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x76\x2F\x31\x01\x02\x00\x00\x00", 8));
    }
    ModalCloser closer;
    CLumoraApp app;
    bool shownDuring = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        shownDuring |= app.MainFrame() && app.MainFrame()->isVisible() && app.Doc() && !app.Doc()->Bitmap();
    });
    during.start(20);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.InitInstance({loop}));
    const auto took = std::chrono::steady_clock::now() - start;
    during.stop();
    EXPECT_TRUE(shownDuring) << "the window was not on screen while the file was read";
    ASSERT_EQ(closer.Seen().size(), 1u);
    EXPECT_TRUE(closer.Seen()[0].text.startsWith(QString::fromStdString(loop))) << closer.Seen()[0].text.toStdString();
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_TRUE(app.MainFrame()->isVisible());
    app.ExitInstance();
}

TEST(RecentFiles, OpenAddsMovesUpAndAFailedOpenRemovesTheEntry) {
    TempConfigHome home;
    QTemporaryDir dir;
    std::vector<std::string> files;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}) {
        files.push_back((dir.path() + "/" + name).toStdString());
        ASSERT_TRUE(WritePhoto(
            files.back(), 16, 12, [](int x, int) { return qRgb(x * 10, 90, 200); }, FIF_JPEG));
    }
    ModalCloser closer;
    CLumoraApp app;
    ASSERT_TRUE(app.InitInstance({}));
    for (const std::string& f : files)
        ASSERT_TRUE(app.OpenDocumentFile(f));
    EXPECT_EQ(app.RecentFiles().Entries(),
              (std::vector<std::string>{files[4], files[3], files[2], files[1]}));

    // Choosing entry 3 makes it entry 1.
    QMenu* fileMenu = app.MainFrame()->menuBar()->actions().at(0)->menu();
    fileMenu->popup({0, 0});
    QAction* third = app.MainFrame()->Action(RecentFileCommand(2));
    EXPECT_TRUE(third->isVisible());
    EXPECT_TRUE(third->text().startsWith("&3 "));
    fileMenu->hide();
    third->trigger();
    EXPECT_EQ(app.RecentFiles().Entries().front(), files[2]);

    // An entry whose file is gone: the message, and the entry leaves the list.
    QFile::remove(QString::fromStdString(files[3]));
    const std::size_t before = closer.Seen().size();
    app.MainFrame()->Action(RecentFileCommand(2))->trigger(); // files[3] is entry 3 now
    ASSERT_EQ(closer.Seen().size(), before + 1);
    EXPECT_EQ(closer.Seen().back().text.toStdString(), files[3] + " was not found.");
    EXPECT_EQ(app.RecentFiles().Entries(), (std::vector<std::string>{files[2], files[4], files[1]}));
    app.ExitInstance();

    RecentFileList saved;
    int pages = 0;
    ProfileSettings::Load(saved, pages);
    EXPECT_EQ(saved.Entries(), app.RecentFiles().Entries());
}

TEST(RecentFiles, PlaceholderWhileEmpty) {
    TempConfigHome home;
    CLumoraApp app;
    ASSERT_TRUE(app.InitInstance({}));
    QMenu* fileMenu = app.MainFrame()->menuBar()->actions().at(0)->menu();
    fileMenu->popup({0, 0});
    QAction* placeholder = app.MainFrame()->Action(CommandId::FileMru1);
    EXPECT_EQ(placeholder->text(), "Recent File");
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(placeholder->isEnabled());
    EXPECT_FALSE(app.MainFrame()->Action(CommandId::FileMru2)->isVisible());
    fileMenu->hide();
    app.ExitInstance();
}

TEST(AboutBox, NoButtonPictureAndClosingKeys) {
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        CAboutDlg dlg;
        EXPECT_EQ(dlg.windowTitle(), "About Lumora");
        EXPECT_TRUE(dlg.findChildren<QPushButton*>().isEmpty());
        bool hasPicture = false, hasVersion = false;
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            hasPicture |= label->pixmap().size() == QSize(240, 180);
            hasVersion |= label->text() == "Lumora\nfor Windows\n Version 1.1";
        }
        EXPECT_TRUE(hasPicture);
        EXPECT_TRUE(hasVersion);
        QTimer::singleShot(0, &dlg, [&dlg, key] { QTest::keyClick(&dlg, key); });
        const int result = dlg.exec();
        EXPECT_EQ(result, key == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted);
    }
}

TEST(OpenDialog, FiltersAndTheChosenFolderBecomesCurrent) {
    TempConfigHome home;
    QTemporaryDir dir;
    const QString folder = dir.path() + "/camera";
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string photo = (folder + "/IMG_0001.JPG").toStdString();
    ASSERT_TRUE(WritePhoto(
        photo, 60, 40, [](int, int) { return qRgb(10, 120, 200); }, FIF_JPEG));
    const QString before = QDir::currentPath();

    CLumoraApp app;
    ASSERT_TRUE(app.InitInstance({}));
    QStringList filters;
    ModalCloser closer([&](QDialog* dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            filters = files->nameFilters();
            files->selectFile(QString::fromStdString(photo));
            QMetaObject::invokeMethod(files, "accept");
        }
    });
    app.MainFrame()->Action(CommandId::FileOpen)->trigger();
    ASSERT_EQ(closer.Seen().size(), 1u);
    EXPECT_EQ(closer.Seen()[0].title, "Open");
    ASSERT_EQ(filters.size(), 3);
    EXPECT_EQ(filters[0], "Common Photo Files(*.jpg; *.bmp; *.tif; *.png) (*.jpg *.jpeg *.bmp *.tif "
                          "*.tiff *.png *.JPG *.JPEG *.BMP *.TIF *.TIFF *.PNG)");
    EXPECT_TRUE(filters[1].startsWith("Phone, JPEG XL and Camera Raw Photos(*.heic; *.avif; *.jxl; *.dng) (*.heic "
                                      "*.heif *.avif *.jxl *.dng *.cr2 *.cr3"))
        << filters[1].toStdString();
    EXPECT_TRUE(filters[1].contains(" *.HEIC ") && filters[1].contains(" *.NEF "));
    EXPECT_EQ(filters[2], "All Files (*.*) (*)");
    EXPECT_EQ(QDir::currentPath(), folder); // the folder scan covers the photo's own folder
    EXPECT_EQ(app.PathName(), photo);
    EXPECT_NE(app.Document()->Bitmap(), nullptr);
    EXPECT_EQ(app.Document()->FileCount(), 1);
    EXPECT_EQ(app.RecentFiles().Entries().front(), photo);
    app.ExitInstance();
    QDir::setCurrent(before);
    // The dialog kept no history in Qt's settings file, which every Qt program of the user shares:
    // Lumora's only settings are its own file, which Unregister removes.
    const QStringList written = QDir(home.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_FALSE(QFileInfo::exists(home.Path() + "/QtProject.conf")) << written.join(", ").toStdString();
}
