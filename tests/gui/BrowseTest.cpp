// Next and Previous Photo through the folder list of the last open.
#include "EditingTestSupport.h"
#include "reading/ReadWaiter.h"

#include <QFile>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>

#include <functional>

using namespace lumora;
using namespace lumora::test;

namespace {

struct FolderPhoto {
    const char* name;
    int w, h;
    QRgb colour;
};
// Three sizes, so that every step refits the frame, and three colours to tell them apart.
const FolderPhoto kW{"w.jpg", 240, 180, qRgb(200, 30, 30)};
const FolderPhoto kX{"x.jpg", 300, 200, qRgb(30, 200, 30)};
const FolderPhoto kY{"y.jpg", 200, 300, qRgb(30, 30, 200)};

class BrowseTest : public EditingTest {
protected:
    // Writes the photos into a folder of their own, moves into it and opens `open` by full path.
    void OpenInFolder(const std::vector<FolderPhoto>& photos, const QString& open) {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const FolderPhoto& p : photos) {
            const QRgb c = p.colour;
            ASSERT_TRUE(WritePhoto(
                Path(p.name), p.w, p.h, [c](int, int) { return c; }, FIF_JPEG));
        }
        ASSERT_TRUE(QDir::setCurrent(folder));
        Open(Path(open));
        recentBefore = app.RecentFiles().Entries();
    }

    std::string Path(const QString& name) const { return (folder + "/" + name).toStdString(); }

    // Which photo is shown, by its colour; the display bitmap must show the working image.
    std::string Showing() {
        ExpectBitmapShowsWorking("shown");
        const QImage image = Working();
        const QRgb c = image.pixel(image.width() / 2, image.height() / 2);
        for (const FolderPhoto* p : {&kW, &kX, &kY})
            if (std::abs(qRed(c) - qRed(p->colour)) < 30 && std::abs(qGreen(c) - qGreen(p->colour)) < 30 &&
                std::abs(qBlue(c) - qBlue(p->colour)) < 30)
                return p->name;
        return "?";
    }

    std::vector<SeenDialog> Browse(CommandId id, std::function<void(QDialog*)> answer = {}) {
        ModalCloser closer(std::move(answer));
        Trigger(id);
        view->repaint();
        QApplication::processEvents(); // after the paint: the working image, read beside, and the baseline
        return closer.Seen();
    }

    void ExpectIndices(int current, int next, int previous) {
        EXPECT_EQ(doc->Current(), current);
        EXPECT_EQ(doc->Next(), next);
        EXPECT_EQ(doc->Previous(), previous);
    }

    // From here on the reader's jobs of this kind (see GatedReader) wait until the file named by
    // the returned path appears.
    std::string HoldReads(const char* job) {
        m_gated = true;
        const std::string gate = (dir.path() + "/gate").toStdString();
        qputenv("LUMORA_READER", LUMORA_GATED_READER_PATH);
        qputenv("LUMORA_READER_GATE", QByteArray::fromStdString(gate));
        qputenv("LUMORA_READER_GATE_JOB", job);
        DiscardWarmReader();
        return gate;
    }
    void TearDown() override {
        if (m_gated) {
            qputenv("LUMORA_READER", LUMORA_READER_PATH);
            qunsetenv("LUMORA_READER_GATE");
            qunsetenv("LUMORA_READER_GATE_JOB");
            DiscardWarmReader();
        }
        EditingTest::TearDown();
    }
    // The photos the window is fitted to from now on, in turn.
    const std::vector<std::string>& RecordShown() {
        QObject::connect(view, &CLumoraView::ClientRectRequested, view,
                         [this] { m_shown.push_back(doc->ImageInfo().filename); });
        return m_shown;
    }

    QString folder = dir.path() + "/folder";
    std::vector<std::string> recentBefore;
    bool m_gated = false;
    std::vector<std::string> m_shown;
};

} // namespace

TEST_F(BrowseTest, NextAndPreviousStepRoundTheFolder) {
    OpenInFolder({kW, kX, kY}, "x.jpg");
    const std::string path = doc->GetPathName(), title = doc->GetTitle();
    ASSERT_EQ(doc->FileCount(), 3);
    ExpectIndices(1, 2, 0);

    struct Step {
        CommandId id;
        FolderPhoto shows;
        int current, next, previous;
    };
    const Step steps[] = {
        {CommandId::NextPhoto, kY, 2, 0, 1},     {CommandId::NextPhoto, kW, 0, 1, 2},
        {CommandId::NextPhoto, kX, 1, 2, 0},     {CommandId::PreviousPhoto, kW, 0, 1, 2},
        {CommandId::PreviousPhoto, kY, 2, 0, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.id == CommandId::NextPhoto ? "next to " : "previous to ") + s.shows.name);
        view->OnMouseMove(MK_LBUTTON, view->width() / 2, view->height() / 2);
        EXPECT_TRUE(Browse(s.id).empty());
        EXPECT_EQ(Showing(), s.shows.name);
        ExpectIndices(s.current, s.next, s.previous);
        EXPECT_EQ(Working().size(), QSize(s.shows.w, s.shows.h));
        EXPECT_EQ(frame->size(), FittedFrame(s.shows.w, s.shows.h));
        EXPECT_EQ(doc->Selection(), SelectionState{});
        // Only the photo changes: the document still names the file that was opened.
        EXPECT_EQ(doc->GetPathName(), path);
        EXPECT_EQ(doc->GetTitle(), title);
        EXPECT_EQ(app.RecentFiles().Entries(), recentBefore);
        EXPECT_EQ(doc->FileCount(), 3);
    }

    // Undo returns to the browsed photo as read, not to the opened one.
    const QImage read = Working();
    Trigger(CommandId::Negative);
    Trigger(CommandId::RotateLeft);
    Trigger(CommandId::EditUndo);
    EXPECT_TRUE(Working() == read);
    EXPECT_EQ(Showing(), kY.name);
    EXPECT_EQ(frame->size(), FittedFrame(kY.w, kY.h));
}

TEST_F(BrowseTest, KeysAndMouseButtonsBrowseAsTheToolbarButtonsDo) {
    OpenInFolder({kW, kX, kY}, "x.jpg");
    const QList<QAction*> menuActions = frame->menuBar()->actions();
    // Each input, with a crop box on screen first: the photo it leads to, the box gone.
    struct Input {
        const char* name;
        std::function<void()> send;
        FolderPhoto shows;
    };
    const auto key = [this](Qt::Key k) { return [this, k] { QTest::keyClick(view, k); }; };
    const auto button = [this](Qt::MouseButton b) { return [this, b] { QTest::mouseClick(view, b); }; };
    const Input inputs[] = {
        {"Right", key(Qt::Key_Right), kY},         {"Page Down", key(Qt::Key_PageDown), kW},
        {"Space", key(Qt::Key_Space), kX},         {"Left", key(Qt::Key_Left), kW},
        {"Page Up", key(Qt::Key_PageUp), kY},      {"Backspace", key(Qt::Key_Backspace), kX},
        {"forward button", button(Qt::ForwardButton), kY}, {"back button", button(Qt::BackButton), kX},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        view->OnMouseMove(MK_LBUTTON, view->width() / 2, view->height() / 2);
        ASSERT_FALSE(doc->Selection().rcCrop.IsNull());
        ModalCloser closer;
        input.send();
        view->repaint();
        QApplication::processEvents();
        EXPECT_TRUE(closer.Seen().empty());
        EXPECT_EQ(Showing(), input.shows.name);
        EXPECT_EQ(frame->size(), FittedFrame(input.shows.w, input.shows.h));
        EXPECT_EQ(doc->Selection(), SelectionState{});
    }
    // With the command disabled the keys do nothing either; the menus gained nothing.
    frame->Action(CommandId::NextPhoto)->setEnabled(false);
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(Showing(), kX.name);
    EXPECT_EQ(frame->menuBar()->actions(), menuActions);
}

TEST_F(BrowseTest, ADroppedFileOpensAsFileOpenWould) {
    OpenInFolder({kW, kX, kY}, "x.jpg");
    const QString other = dir.path() + "/other";
    ASSERT_TRUE(QDir().mkpath(other));
    for (const char* name : {"a.jpg", "b.jpg"})
        ASSERT_TRUE(WritePhoto((other + "/" + name).toStdString(), 120, 90, [](int, int) { return qRgb(30, 200, 30); },
                               FIF_JPEG));
    // Drops on the photo: whether the window takes it, and the file then open ("" for none).
    struct Drop {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
        QString opens;
    };
    const Drop drops[] = {
        {"a web address", {QUrl("https://example.org/a.jpg")}, false, ""},
        {"several, the first local one", {QUrl("https://example.org/a.jpg"), QUrl::fromLocalFile(other + "/b.jpg"),
                                          QUrl::fromLocalFile(other + "/a.jpg")}, true, other + "/b.jpg"},
    };
    for (const Drop& d : drops) {
        SCOPED_TRACE(d.name);
        const std::string before = doc->GetPathName();
        QMimeData data;
        data.setUrls(d.urls);
        const QPointF at(view->width() / 2, view->height() / 2);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        EXPECT_EQ(enter.isAccepted(), d.accepted);
        ModalCloser closer;
        if (enter.isAccepted()) {
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &drop);
        }
        view->repaint();
        QApplication::processEvents();
        EXPECT_TRUE(closer.Seen().empty());
        if (d.opens.isEmpty()) {
            EXPECT_EQ(doc->GetPathName(), before);
            continue;
        }
        // As after the Open dialog: the document, its folder as the current one and the list,
        // the recent files.
        EXPECT_EQ(QString::fromStdString(doc->GetPathName()), d.opens);
        EXPECT_EQ(QDir::currentPath(), other);
        EXPECT_EQ(doc->FileCount(), 2);
        EXPECT_EQ(QString::fromStdString(app.RecentFiles().Entries().front()), d.opens);
        EXPECT_EQ(frame->size(), FittedFrame(120, 90));
    }
}

TEST_F(BrowseTest, OneEntryReloadsItAndDiscardsTheEdits) {
    OpenInFolder({kX}, "x.jpg");
    ExpectIndices(0, 0, 0);
    for (CommandId id : {CommandId::NextPhoto, CommandId::PreviousPhoto}) {
        Trigger(CommandId::Negative);
        ASSERT_NE(Showing(), kX.name);
        const std::vector<SeenDialog> seen = Browse(id, Press(QMessageBox::Discard));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, "Save changes to x.jpg?");
        EXPECT_EQ(Showing(), kX.name);
        ExpectIndices(0, 0, 0);
    }
}

TEST_F(BrowseTest, AnEmptyListDoesNothing) {
    // Only a PNG in the folder: no "*.jpg" entry at all.
    folder = dir.path() + "/pngonly";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(WritePhoto(Path("only.png"), 120, 90, [](int, int) { return qRgb(30, 200, 30); }));
    ASSERT_TRUE(QDir::setCurrent(folder));
    Open(Path("only.png"));
    ASSERT_EQ(doc->FileCount(), 0);
    Trigger(CommandId::Negative);
    const QImage edited = Working();
    const FIBITMAP* bitmap = doc->Bitmap();
    const QSize frameBefore = frame->size();
    for (CommandId id : {CommandId::NextPhoto, CommandId::PreviousPhoto}) {
        EXPECT_TRUE(Browse(id).empty());
        EXPECT_EQ(doc->Bitmap(), bitmap);
        EXPECT_TRUE(Working() == edited);
        EXPECT_EQ(frame->size(), frameBefore);
    }
}

TEST_F(BrowseTest, AnEntryRemovedSinceTheOpenIsSkippedInTheDirectionOfTravel) {
    OpenInFolder({kW, kX, kY}, "x.jpg");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(Path("y.jpg"))));
    EXPECT_TRUE(Browse(CommandId::NextPhoto).empty());
    EXPECT_EQ(Showing(), kW.name);
    ExpectIndices(0, 1, 2);
    EXPECT_TRUE(Browse(CommandId::PreviousPhoto).empty());
    EXPECT_EQ(Showing(), kX.name);
    ExpectIndices(1, 2, 0);
}

TEST_F(BrowseTest, WhenNoOtherEntryCanBeReadTheCurrentPhotoStays) {
    // y.jpg is no JPEG at all, z.jpg is a folder, and w.jpg goes after the scan.
    ASSERT_TRUE(QDir().mkpath(folder + "/z.jpg"));
    QFile corrupt(QString::fromStdString(Path("y.jpg")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("\xFF\xD8\xFF\xE0 not really a photo");
    corrupt.close();
    OpenInFolder({kW, kX}, "x.jpg");
    ASSERT_EQ(doc->FileCount(), 4);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(Path("w.jpg"))));
    Trigger(CommandId::Negative);
    const QImage edited = Working();
    const FIBITMAP* bitmap = doc->Bitmap();

    for (CommandId id : {CommandId::NextPhoto, CommandId::PreviousPhoto}) {
        SCOPED_TRACE(ToInt(id));
        const std::vector<SeenDialog> seen = Browse(id);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, "Lumora");
        // The last entry tried is named, with its reason in plain words.
        const std::string last = id == CommandId::NextPhoto
                                     ? Path("w.jpg") + " was not found."
                                     : Path("y.jpg") + " could not be read as a photo.";
        EXPECT_TRUE(seen[0].text.startsWith(
            QString::fromStdString("None of the other photos of this folder can be opened.\n\n" + last)))
            << seen[0].text.toStdString();
        EXPECT_FALSE(seen[0].text.contains("delegate")) << seen[0].text.toStdString();
        EXPECT_EQ(doc->Bitmap(), bitmap);
        EXPECT_TRUE(Working() == edited) << "the edited photo on screen stays";
        ExpectBitmapShowsWorking("kept");
        ExpectIndices(1, 2, 0);
    }
}

TEST_F(BrowseTest, AfterOpeningAFileOutsideTheListEveryReadableEntryCanBeReached) {
    // Entry 0 is only a stand-in for the PNG on screen: when the other entry cannot be read,
    // browsing goes on to it instead of giving up.
    QFile corrupt(QString::fromStdString(Path("x.jpg")));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("\xFF\xD8\xFF\xE0 not really a photo");
    corrupt.close();
    ASSERT_TRUE(WritePhoto(Path("shown.png"), 120, 90, [](int, int) { return qRgb(128, 128, 128); }));
    OpenInFolder({kW}, "shown.png");
    ASSERT_EQ(doc->FileCount(), 2);
    ExpectIndices(0, 1, 1);
    const std::vector<SeenDialog> seen = Browse(CommandId::NextPhoto);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(Showing(), "w.jpg");
    ExpectIndices(0, 1, 1);
}

// Right held down: every press counts, and a read for a photo the user has already gone past is
// dropped rather than waited for. The browses' reads are held by a reader that waits for the
// test's word, so that on any machine every press after the first comes while a read runs.
TEST_F(BrowseTest, HeldNextLandsWhereThePressesLeadReadingNothingOnTheWay) {
    constexpr int kPhotos = 20, kPresses = kPhotos - 1;
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto name = [](int i) { return QString("p%1.jpg").arg(i + 1, 2, 10, QChar('0')); };
    for (int i = 0; i < kPhotos; ++i)
        ASSERT_TRUE(WritePhoto(
            Path(name(i)), 64, 48, [i](int, int) { return qRgb(i * 12, 255 - i * 12, 128); }, FIF_JPEG));
    ASSERT_TRUE(QDir::setCurrent(folder));
    Open(Path(name(0)));
    ASSERT_TRUE(WaitUntil([this] { return doc->NeighbourReadAheadIsIn(); }));

    const std::string gate = HoldReads("bitmap");
    const std::vector<std::string>& shown = RecordShown();
    const std::uint64_t readsBefore = ReadsStarted();
    // A timer of its own for each press: a timer does not fire again while its own handler waits.
    // The reads go on once the last press is in; its handler may be the one waiting for them.
    int sent = 0;
    for (int press = 1; press <= kPresses; ++press)
        QTimer::singleShot(50 * press, view, [this, &sent, &gate] {
            if (++sent == kPresses)
                QTimer::singleShot(50, view, [&gate] { QFile(QString::fromStdString(gate)).open(QIODevice::WriteOnly); });
            Trigger(CommandId::NextPhoto);
        });
    ASSERT_TRUE(WaitUntil([this, &sent] {
        return sent == kPresses && doc->Current() == kPhotos - 1 && !ReadInProgress() && doc->WorkingImage() &&
               doc->Baseline();
    }));
    ASSERT_TRUE(WaitUntil([this] {
        return doc->Current() == kPhotos - 1 && !ReadInProgress() && doc->WorkingImage() && doc->Baseline();
    }));

    EXPECT_EQ(doc->ImageInfo().filename, Path(name(kPhotos - 1))) << "every press counts";
    // The first press takes the photo read ahead; every later one finds a read running, and only
    // the last one's photo is shown.
    EXPECT_EQ(shown, (std::vector<std::string>{Path(name(1)), Path(name(kPhotos - 1))}));
    // At most one read a press, and the photo landed on's working image and neighbour; Next after
    // Next, each photo read and prepared in turn, took three a press.
    EXPECT_LE(ReadsStarted() - readsBefore, std::uint64_t(kPresses + 4));
    ExpectBitmapShowsWorking("landed");
    EXPECT_TRUE(doc->WorkingImage()->columns == 64 && doc->WorkingImage()->rows == 48);
}

// Next pressed while a photo is still being opened waits behind the open, and the presses made
// meanwhile go with it as one browse: the photos passed on the way are neither read nor shown.
TEST_F(BrowseTest, NextPressedDuringAnOpenWaitsForItAndTakesTheWholeWayAtOnce) {
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto name = [](int i) { return QString("q%1.jpg").arg(i + 1); };
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(WritePhoto(
            Path(name(i)), 64, 48, [i](int, int) { return qRgb(i * 40, 200 - i * 30, 90); }, FIF_JPEG));
    ASSERT_TRUE(QDir::setCurrent(folder));
    Open(Path(name(0)));

    // The open's own read waits for the test's word.
    const std::string gate = HoldReads("display");
    const std::vector<std::string>& shown = RecordShown();
    int sent = 0;
    for (int press = 1; press <= 3; ++press)
        QTimer::singleShot(50 * press, view, [this, &sent, &gate] {
            if (++sent == 3)
                QTimer::singleShot(50, view, [&gate] { QFile(QString::fromStdString(gate)).open(QIODevice::WriteOnly); });
            Trigger(CommandId::NextPhoto);
        });
    ASSERT_TRUE(app.OpenDocumentFile(Path(name(1))));
    EXPECT_EQ(sent, 3) << "the presses came while the open waited";
    ASSERT_TRUE(WaitUntil([this] { return doc->Current() == 4 && !ReadInProgress() && doc->Baseline(); }));
    EXPECT_EQ(shown, (std::vector<std::string>{Path(name(1)), Path(name(4))}));
    ExpectBitmapShowsWorking("landed");
}
