// Waiting for a reader as the user meets it: the window keeps painting, a busy cursor shows, input
// starts nothing new before the read is over, Escape cancels without a word, and a reader past its deadline is a message.
// Either way the photo on screen stays.
#include "EditingTestSupport.h"
#include "reading/ReadWaiter.h"

#include <QFile>
#include <QTimer>

#include <chrono>

using namespace lumora;
using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

class ReadWaitTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        ASSERT_TRUE(WritePhoto(
            PathOf("a.jpg"), 120, 80, [](int, int) { return qRgb(220, 30, 30); }, FIF_JPEG));
        // 64 MP of one colour: a small file that takes a while to decode.
        slow = PathOf("slow.png");
        ASSERT_TRUE(WritePhoto(
            slow, 8000, 8000, [](int, int) { return qRgb(30, 30, 220); }, FIF_PNG));
        Open(PathOf("a.jpg"));
        deadline = ReadDeadline();
    }
    void TearDown() override {
        SetReadDeadline(deadline);
        EditingTest::TearDown();
    }
    std::string slow;
    std::chrono::milliseconds deadline{};
};

} // namespace

TEST_F(ReadWaitTest, TheWindowLivesWhileAReaderWorksAndEscapeCancels) {
    FIBITMAP* shown = doc->Bitmap();
    const QImage before = Working();
    bool timerRan = false, busy = false, painted = false;
    int pathAfterKeys = 0;
    QTimer::singleShot(250, [&] {
        timerRan = true;
        busy = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        view->repaint();
        painted = !view->grab().isNull();
        // Commands given meanwhile wait for the read, and the cancel drops them: Ctrl+Z (Undo)
        // and a click do nothing.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QTest::mouseClick(view, Qt::LeftButton);
        pathAfterKeys = doc->GetPathName() == PathOf("a.jpg");
        QTest::keyClick(view, Qt::Key_Escape);
    });
    ModalCloser closer;
    EXPECT_FALSE(app.OpenDocumentFile(slow));
    EXPECT_TRUE(timerRan) << "the event loop ran during the read";
    EXPECT_TRUE(busy) << "a busy cursor showed";
    EXPECT_TRUE(painted);
    EXPECT_TRUE(pathAfterKeys);
    EXPECT_TRUE(closer.Seen().empty()) << "a cancel says nothing";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the cursor is back";
    EXPECT_EQ(doc->Bitmap(), shown);
    EXPECT_TRUE(Working() == before) << "no Undo ran";
    EXPECT_EQ(doc->GetPathName(), PathOf("a.jpg"));
    // And the photo opens when left to finish.
    Open(slow);
    EXPECT_EQ(FreeImage_GetWidth(doc->Bitmap()), 8000u);
    // Cancelling a read from the recent list says nothing against the file: it stays listed.
    Open(PathOf("a.jpg"));
    ASSERT_EQ(app.RecentFiles().Entries(), (std::vector<std::string>{PathOf("a.jpg"), slow}));
    QTimer::singleShot(100, [&] { QTest::keyClick(view, Qt::Key_Escape); });
    frame->Action(RecentFileCommand(1))->trigger();
    EXPECT_EQ(doc->GetPathName(), PathOf("a.jpg"));
    EXPECT_EQ(app.RecentFiles().Entries(), (std::vector<std::string>{PathOf("a.jpg"), slow}));
}

TEST_F(ReadWaitTest, AReaderPastItsDeadlineIsAMessage) {
    FIBITMAP* shown = doc->Bitmap();
    SetReadDeadline(100ms);
    ModalCloser closer;
    EXPECT_FALSE(app.OpenDocumentFile(slow));
    ASSERT_EQ(closer.Seen().size(), 1u);
    EXPECT_EQ(closer.Seen()[0].text.toStdString(),
              slow + " took too long to read.\n\nThe file may be damaged.");
    EXPECT_EQ(doc->Bitmap(), shown);
    EXPECT_EQ(doc->GetPathName(), PathOf("a.jpg"));
}

// A large JPEG is on screen from a quick smaller decode while the photo itself is read: the
// window already fitted to the photo, the photo on screen still the document's until the open
// succeeds. Cancelled then, the first look goes and the window fits the photo that stays.
TEST_F(ReadWaitTest, ALargeJpegIsFirstShownFromAQuickLook) {
    const std::string large = PathOf("large.jpg");
    ASSERT_TRUE(WriteLargeJpeg(large));
    FIBITMAP* shown = doc->Bitmap();
    const QSize before = frame->size();
    struct PaintWatch : QObject {
        CLumoraDoc* doc;
        FIBITMAP* shown;
        bool escape = false;
        int previewPaints = 0, paintsOverThePhoto = 0;
        QSize frameDuring;
        QWidget* frame;
        std::string gate;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && doc->Preview()) {
                QFile(QString::fromStdString(gate)).open(QIODevice::WriteOnly); // the photo may come now
                ++previewPaints;
                paintsOverThePhoto += doc->Bitmap() == shown;
                frameDuring = frame->size();
                // At once, not later: the photo itself comes a moment after its first look.
                if (escape && previewPaints == 1)
                    QTest::keyClick(static_cast<QWidget*>(watched), Qt::Key_Escape);
            }
            return false;
        }
    };
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "left to finish");
        PaintWatch watch;
        watch.doc = doc;
        watch.shown = shown;
        watch.frame = frame;
        watch.escape = cancel;
        // The photo's own read waits until its first look is painted (a reader that holds it until
        // a file appears): on a busy machine the photo may otherwise come first, and its look is
        // then rightly not shown.
        watch.gate = PathOf("gate");
        QFile::remove(QString::fromStdString(watch.gate));
        qputenv("LUMORA_READER", LUMORA_GATED_READER_PATH);
        qputenv("LUMORA_READER_GATE", QByteArray::fromStdString(watch.gate));
        qputenv("LUMORA_READER_GATE_JOB", "display");
        DiscardWarmReader();
        view->installEventFilter(&watch);
        ModalCloser closer;
        EXPECT_EQ(app.OpenDocumentFile(large), !cancel);
        view->removeEventFilter(&watch);
        qputenv("LUMORA_READER", LUMORA_READER_PATH); // as the tests' main set it
        qunsetenv("LUMORA_READER_GATE");
        qunsetenv("LUMORA_READER_GATE_JOB");
        DiscardWarmReader();
        EXPECT_GE(watch.previewPaints, 1) << "the first look was painted";
        EXPECT_EQ(watch.paintsOverThePhoto, watch.previewPaints) << "while the photo was still the old one";
        EXPECT_NE(watch.frameDuring, before) << "the window fitted to the photo being opened";
        EXPECT_EQ(doc->Preview(), nullptr);
        EXPECT_TRUE(closer.Seen().empty());
        if (cancel) {
            EXPECT_EQ(doc->Bitmap(), shown);
            EXPECT_EQ(frame->size(), before) << "fitted back to the photo that stays";
        } else {
            EXPECT_EQ(FreeImage_GetWidth(doc->Bitmap()), 7200u);
            EXPECT_EQ(frame->size(), watch.frameDuring);
        }
    }
}
