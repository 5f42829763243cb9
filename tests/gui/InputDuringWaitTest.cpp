// No input is lost while the program waits: boxes dragged on the view while the working image is
// read are kept, commands given meanwhile run in order once it is there, keys typed during a slow
// edit run after it; Escape drops what was given for the work it cancels. And the read that makes
// a photo editable starts as soon as it is known to be needed.
#include "EditingTestSupport.h"
#include "reading/ReadWaiter.h"

#include <QFile>
#include <QTimer>

#include <functional>

using namespace lumora;
using namespace lumora::test;

namespace {

class InputDuringWaitTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        large = PathOf("a-large.jpg");
        ASSERT_TRUE(WriteLargeJpeg(large));
        // Of the same size, in black and white: their working images are read after they are shown.
        for (const char* name : {"a-large-grey.jpg", "a-large-grey2.jpg"}) {
            copies.push_back(PathOf(name));
            ASSERT_TRUE(WriteLargeJpeg(copies.back(), true));
        }
        ASSERT_TRUE(WritePhoto(
            PathOf("b-next.jpg"), 120, 80, [](int, int) { return qRgb(20, 200, 30); }, FIF_JPEG));
        // Working images are read by a reader that waits for the test's word.
        gate = PathOf("gate");
        Gate(true);
        qputenv("LUMORA_READER", LUMORA_GATED_READER_PATH);
        qputenv("LUMORA_READER_GATE", QByteArray::fromStdString(gate));
        DiscardWarmReader();
    }
    void TearDown() override {
        Gate(true);
        qputenv("LUMORA_READER", LUMORA_READER_PATH); // as the tests' main set it
        qunsetenv("LUMORA_READER_GATE");
        DiscardWarmReader();
        EditingTest::TearDown();
    }
    void Gate(bool open) {
        if (open)
            QFile(QString::fromStdString(gate)).open(QIODevice::WriteOnly);
        else
            QFile::remove(QString::fromStdString(gate));
    }

    // A real mouse event on the view, through the application as the window system's would come.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, keys);
        QApplication::sendEvent(view, &event);
    }
    // A crop box made at the centre of the view, and made smaller with Ctrl and the right button
    // until it fits inside; or a red-eye box dragged with the right button.
    void CropBox() {
        const QPoint centre(view->width() / 2, view->height() / 2);
        Drag(Qt::LeftButton, centre, centre);
        for (int shrink = 0; shrink < 6; ++shrink) {
            Mouse(QEvent::MouseButtonPress, centre, Qt::RightButton, Qt::RightButton, Qt::ControlModifier);
            Mouse(QEvent::MouseButtonRelease, centre, Qt::RightButton, Qt::NoButton, Qt::ControlModifier);
        }
    }
    void Drag(Qt::MouseButton button, QPoint from, QPoint to) {
        Mouse(QEvent::MouseButtonPress, from, button, button);
        for (int step = 1; step <= 4; ++step)
            Mouse(QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, button);
        Mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton);
    }

    // Opens one of the grey photos (the photo on screen itself would only be shown again), and
    // paints it, which reads its working image; `during` runs once the
    // program waits for that read (the new photo on screen, its working image not yet there).
    // False when there was no such wait.
    bool OpenAndWaitForTheWorkingImage(const std::string& copy, const std::function<void()>& during) {
        bool waited = false;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (waited || !app.Waiter().Busy() || !doc->Bitmap() || doc->WorkingImage())
                return;
            waited = true;
            during();
            Gate(true); // the working image may come now
        });
        watch.start();
        Gate(false);
        ModalCloser closer(Press(QMessageBox::Discard));
        if (!app.OpenDocumentFile(copy))
            return false;
        frame->show();
        if (!QTest::qWaitForWindowExposed(frame))
            return false;
        view->repaint(); // the working image is read after the first paint
        return QTest::qWaitFor([&] { return waited || doc->WorkingImage() != nullptr; }, 60000) && waited;
    }

    std::string large, gate;
    std::vector<std::string> copies;
};

} // namespace

TEST_F(InputDuringWaitTest, BoxesDraggedWhileTheWorkingImageIsReadAreKeptAndCommandsWaitForIt) {
    // What Crop For Print makes of this box once the photo is ready.
    Open(large);
    CropBox();
    frame->Action(CommandId::CropForPrint)->trigger();
    const QSize cropped(int(doc->WorkingImage()->columns), int(doc->WorkingImage()->rows));
    ASSERT_LT(cropped.width(), 7200);

    // The same box and the same command, given before the working image is there.
    ASSERT_TRUE(OpenAndWaitForTheWorkingImage(copies[0], [&] {
        CropBox();
        EXPECT_NE(doc->Selection().rcCrop.right, 0) << "the box is drawn at once";
        frame->Action(CommandId::CropForPrint)->trigger();
        EXPECT_EQ(app.Waiter().DeferredCount(), 1u) << "the crop waits for the photo";
    })) << "the working image was read before the test could act";
    ASSERT_NE(doc->WorkingImage(), nullptr);
    {
        ModalCloser closer;
        const auto size = [&] { return QSize(int(doc->WorkingImage()->columns), int(doc->WorkingImage()->rows)); };
        EXPECT_TRUE(QTest::qWaitFor([&] { return size() == cropped; }, 30000))
            << size().width() << " x " << size().height() << ", not " << cropped.width() << " x " << cropped.height();
        for (const auto& seen : closer.Seen())
            ADD_FAILURE() << seen.title.toStdString() << ": " << seen.text.toStdString();
    }

    // A red-eye box dragged meanwhile is kept, and the repair given with it runs on it.
    Rect dragged{};
    ASSERT_TRUE(OpenAndWaitForTheWorkingImage(copies[1], [&] {
        const QPoint centre(view->width() / 2, view->height() / 2);
        Drag(Qt::RightButton, centre - QPoint(20, 10), centre + QPoint(20, 10));
        dragged = doc->Selection().rcRedEye;
        frame->Action(CommandId::RedEyeBlack)->trigger();
    }));
    EXPECT_EQ(dragged.right - dragged.left, 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return doc->IsModified(); }, 30000)) << "the repair ran";
    EXPECT_EQ(app.Waiter().DeferredCount(), 0u);
}

TEST_F(InputDuringWaitTest, EscapeDuringAReadDropsWhatWasGivenForIt) {
    ModalCloser closer;
    EXPECT_TRUE(OpenAndWaitForTheWorkingImage(copies[0], [&] {
        CropBox();
        frame->Action(CommandId::CropForPrint)->trigger();
        QTest::keyClick(view, Qt::Key_Escape);
    }));
    // Nothing runs later: the photo is whole whenever its working image comes.
    EXPECT_EQ(app.Waiter().DeferredCount(), 0u);
    QApplication::processEvents();
    EXPECT_FALSE(doc->IsModified());
    view->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc->WorkingImage() != nullptr; }, 30000));
    EXPECT_EQ(doc->WorkingImage()->columns, 7200u);
    EXPECT_TRUE(closer.Seen().empty()) << "a cancel says nothing";
}

// Keys typed during a slow edit run after it, in their order: Undo, then Next, which finds the
// photo unedited and asks nothing (the other way round it would ask to save). Escape instead
// stops the edit and drops them.
TEST_F(InputDuringWaitTest, KeysTypedDuringASlowEditRunAfterItInOrder) {
    const std::string medium = PathOf("a-medium.jpg");
    ASSERT_TRUE(WritePhoto(
        medium, 1500, 1000, [](int x, int y) { return qRgb(x & 255, y & 255, (x ^ y) & 255); }, FIF_JPEG));
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "left to finish");
        OpenDroppingEdits(medium);
        ModalCloser closer;
        bool during = false;
        QTimer::singleShot(0, [&] {
            during = app.Waiter().Busy();
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QTest::keyClick(view, Qt::Key_Space);
            if (escape)
                QTest::keyClick(view, Qt::Key_Escape);
        });
        frame->Action(CommandId::Blur)->trigger();
        ASSERT_TRUE(during) << "the edit was over before the keys";
        if (escape) {
            QApplication::processEvents();
            EXPECT_EQ(doc->ImageInfo().filename, medium);
            EXPECT_FALSE(doc->IsModified()) << "the edit was stopped";
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return doc->ImageInfo().filename == PathOf("b-next.jpg"); }, 30000))
                << doc->ImageInfo().filename;
        }
        EXPECT_EQ(app.Waiter().DeferredCount(), 0u);
        EXPECT_TRUE(closer.Seen().empty()) << "nothing asked to save: Undo ran before Next";
    }
}

// The photo is first shown from a quick look while it is read: a box dragged over that look is a
// box over the photo, kept when the photo takes its place, and cropped as one drawn over it.
TEST_F(InputDuringWaitTest, ABoxDraggedOverTheFirstLookIsKeptWhenThePhotoTakesItsPlace) {
    // The photo itself is held back, so that its first look is on screen first on any machine.
    qputenv("LUMORA_READER_GATE_JOB", "display");
    DiscardWarmReader();
    Gate(false);
    bool drawn = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (drawn || !doc->Preview())
            return;
        drawn = true;
        CropBox();
        EXPECT_FALSE(doc->Selection().rcCrop.IsNull()) << "the box is drawn over the look";
        Gate(true);
    });
    watch.start();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    const bool opened = app.OpenDocumentFile(large);
    watch.stop();
    qunsetenv("LUMORA_READER_GATE_JOB");
    DiscardWarmReader();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(drawn) << "the photo came without a first look";
    const SelectionState kept = doc->Selection();
    view->repaint(); // the photo in the look's place
    EXPECT_EQ(doc->Selection(), kept);
    EXPECT_TRUE(view->Overlay() == ExpectedOverlay(doc->Selection(), view->width(), view->height()));

    ASSERT_TRUE(WaitUntil([&] { return doc->WorkingImage() != nullptr; }));
    frame->Action(CommandId::CropForPrint)->trigger();
    const QSize viaTheLook(int(doc->WorkingImage()->columns), int(doc->WorkingImage()->rows));
    ASSERT_LT(viaTheLook.width(), 7200) << "cropped";

    // The same box drawn over the photo itself crops the same.
    OpenDroppingEdits(copies[0]);
    CropBox();
    frame->Action(CommandId::CropForPrint)->trigger();
    EXPECT_EQ(QSize(int(doc->WorkingImage()->columns), int(doc->WorkingImage()->rows)), viaTheLook);
}

// A colour JPEG's working image is made of the pixels its own read decodes. One turned by its
// Exif is decoded the other way, and its working image is read beside it from the moment its
// first look says so, not once it is in.
TEST_F(InputDuringWaitTest, ATurnedJpegsWorkingImageIsReadFromItsFirstLook) {
    const std::string turned = PathOf("c-turned.jpg");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(large), QString::fromStdString(turned)));
    ASSERT_EQ(std::system(("exiv2 -M'set Exif.Image.Orientation Short 6' '" + turned + "' >/dev/null 2>&1").c_str()), 0);
    qputenv("LUMORA_READER_GATE_JOB", "display"); // the photo's own read waits for the look
    DiscardWarmReader();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    const struct {
        std::string path;
        std::uint64_t readsAtTheLook; // the look's, the photo's, and the working image's
        unsigned width;
    } cases[] = {{large, 2, 7200}, {turned, 3, 4800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Gate(false);
        const std::uint64_t before = ReadsStarted();
        std::uint64_t atTheLook = 0;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (atTheLook || !doc->Preview())
                return;
            atTheLook = ReadsStarted() - before;
            Gate(true);
        });
        watch.start();
        const bool opened = app.OpenDocumentFile(c.path);
        watch.stop();
        Gate(true);
        ASSERT_TRUE(opened);
        EXPECT_EQ(atTheLook, c.readsAtTheLook) << "reads started when the first look came";
        view->repaint();
        ASSERT_TRUE(WaitUntil([&] { return doc->WorkingImage() != nullptr; }));
        EXPECT_EQ(doc->WorkingImage()->columns, c.width);
    }
    qunsetenv("LUMORA_READER_GATE_JOB");
    DiscardWarmReader();
}
