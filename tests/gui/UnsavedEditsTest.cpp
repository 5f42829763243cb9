// Edits are never dropped unasked: every action that would replace or close an edited photo asks
// Save, Discard or Cancel first, and only an edited photo asks.
#include "EditingTestSupport.h"

#include <QFileDialog>
#include <QMimeData>
#include <QUrl>

#include <functional>

using namespace lumora;
using namespace lumora::test;

namespace {

constexpr QRgb kRed = qRgb(220, 30, 30), kGreen = qRgb(30, 200, 30), kBlue = qRgb(30, 30, 210);

enum class Before { Unedited, EditedThenUndone, EditedThenSaved, Edited };
enum class Answer { None, Cancel, Discard, Save, SaveDialogCancelled, SaveFails };

struct Action {
    const char* name;
    std::function<void()> run;
    bool closes;     // the window goes; otherwise another photo shows
    QRgb shows;      // the photo shown once it has happened
    bool changesDoc; // the document names the new file (an open, not a browse)
};

class UnsavedEditsTest : public EditingTest {
public:
    void SetUp() override {
        EditingTest::SetUp();
        QApplication::setQuitOnLastWindowClosed(false); // a closed frame is shown again for the next case
    }
    void TearDown() override {
        QApplication::setQuitOnLastWindowClosed(true);
        EditingTest::TearDown();
    }

    // A folder of its own for each case: a.jpg (red, opened last), b.jpg (green), c.jpg (blue).
    void Prepare(const QString& name, Before before) {
        folder = dir.path() + "/" + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        struct Photo {
            const char* file;
            QRgb colour;
            int w, h; // each its own shape, so that showing it refits the window
        };
        for (const Photo& p : {Photo{"a.jpg", kRed, 240, 180}, Photo{"b.jpg", kGreen, 300, 200},
                               Photo{"c.jpg", kBlue, 200, 300}})
            ASSERT_TRUE(WritePhoto(Path(p.file), p.w, p.h, [c = p.colour](int, int) { return c; }, FIF_JPEG));
        ASSERT_TRUE(QDir::setCurrent(folder));
        if (!frame->isVisible())
            frame->show();
        OpenDroppingEdits(Path("b.jpg")); // in the recent list, second
        Open(Path("a.jpg"));
        if (before != Before::Unedited) {
            Trigger(CommandId::Negative);
            ASSERT_TRUE(doc->IsModified());
        }
        if (before == Before::EditedThenUndone)
            Trigger(CommandId::EditUndo);
        if (before == Before::EditedThenSaved) {
            ModalCloser closer(Answering(Answer::Save, folder + "/kept.png"));
            Trigger(CommandId::FileSave);
        }
        EXPECT_EQ(doc->IsModified(), before == Before::Edited);
        // The browsing keys are the window's: it is active again once the dialogs have gone.
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }

    std::string Path(const QString& name) const { return (folder + "/" + name).toStdString(); }

    // Answers the question about the edits, the Open dialog (b.jpg) and the Save dialog.
    std::function<void(QDialog*)> Answering(Answer answer, const QString& saveAs) {
        return [this, answer, saveAs](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                if (!box->button(QMessageBox::Discard))
                    return; // a message: closed as it is
                ++questions;
                lastQuestion = box->text();
                const QMessageBox::StandardButton press = answer == Answer::Cancel    ? QMessageBox::Cancel
                                                          : answer == Answer::Discard ? QMessageBox::Discard
                                                                                      : QMessageBox::Save;
                box->button(press)->click();
            } else if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
                const bool saving = files->acceptMode() == QFileDialog::AcceptSave;
                if (saving && answer == Answer::SaveDialogCancelled)
                    return;
                // A name longer than the file system allows cannot be written.
                const QString tooLong = folder + "/" + QString(300, QLatin1Char('x')) + ".png";
                files->selectFile(saving ? (answer == Answer::SaveFails ? tooLong : saveAs) : folder + "/b.jpg");
                QMetaObject::invokeMethod(files, "accept");
            }
        };
    }

    // The middle of the photo on screen.
    QRgb Middle() const {
        const QImage image = Shown();
        return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
    }

    QString folder;
    int questions = 0;
    QString lastQuestion;
};

bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 30 && std::abs(qGreen(a) - qGreen(b)) < 30 &&
           std::abs(qBlue(a) - qBlue(b)) < 30;
}

QRgb Negative(QRgb c) {
    return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c));
}

} // namespace

TEST_F(UnsavedEditsTest, EveryActionThatWouldDropEditsAsksFirst) {
    const auto key = [this](Qt::Key k) { return [this, k] { QTest::keyClick(view, k); }; };
    const Action actions[] = {
        {"Exit", [this] { Trigger(CommandId::AppExit); }, true, 0, false},
        {"closing the window", [this] { frame->close(); }, true, 0, false},
        {"File Open", [this] { Trigger(CommandId::FileOpen); }, false, kGreen, true},
        {"a recent file", [this] { Trigger(CommandId::FileMru2); }, false, kGreen, true},
        {"a drop",
         [this] {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(folder + "/b.jpg")});
             QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(view, &enter);
             QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(view, &drop);
         },
         false, kGreen, true},
        {"Next Photo (Space)", key(Qt::Key_Space), false, kGreen, false},
        {"Previous Photo (Left)", key(Qt::Key_Left), false, kBlue, false},
        {"Previous Photo (back button)", [this] { QTest::mouseClick(view, Qt::BackButton); }, false, kBlue, false},
    };
    struct Case {
        const char* name;
        Before before;
        Answer answer;
        bool asks, happens;
    };
    const Case cases[] = {
        {"unedited", Before::Unedited, Answer::None, false, true},
        {"edited, then undone", Before::EditedThenUndone, Answer::None, false, true},
        {"edited, then saved", Before::EditedThenSaved, Answer::None, false, true},
        {"edited, Cancel", Before::Edited, Answer::Cancel, true, false},
        {"edited, Discard", Before::Edited, Answer::Discard, true, true},
        {"edited, Save", Before::Edited, Answer::Save, true, true},
        {"edited, Save but the dialog cancelled", Before::Edited, Answer::SaveDialogCancelled, true, false},
        {"edited, Save that fails", Before::Edited, Answer::SaveFails, true, false},
    };
    int n = 0;
    for (const Action& action : actions)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(action.name) + ", " + c.name);
            Prepare(QString("case%1").arg(n++), c.before);
            if (HasFatalFailure())
                return;
            const QImage before = Working();
            const std::string path = doc->GetPathName();
            const int count = doc->FileCount(), current = doc->Current();
            const QRect geometry = frame->geometry();
            const std::vector<std::string> recent = app.RecentFiles().Entries();
            const QString saved = folder + "/saved.png";

            questions = 0;
            {
                ModalCloser closer(Answering(c.answer, saved));
                action.run();
                view->repaint();
                QApplication::processEvents();
            }
            EXPECT_EQ(questions, c.asks ? 1 : 0);
            if (c.asks) {
                EXPECT_EQ(lastQuestion, "Save changes to a.jpg?");
            }
            EXPECT_EQ(QFile::exists(saved), c.answer == Answer::Save);
            if (c.answer == Answer::Save) {
                // What was saved is the edited photo.
                const QImage written(saved);
                EXPECT_FALSE(written.isNull());
                if (!written.isNull()) {
                    EXPECT_TRUE(Near(written.pixel(10, 10), Negative(kRed)));
                }
            }

            if (!c.happens) {
                // Everything as it was: the edited photo, the document, the list, the window.
                EXPECT_TRUE(frame->isVisible());
                EXPECT_TRUE(Working() == before);
                EXPECT_TRUE(doc->IsModified());
                EXPECT_EQ(doc->GetPathName(), path);
                EXPECT_EQ(doc->FileCount(), count);
                EXPECT_EQ(doc->Current(), current);
                EXPECT_EQ(frame->geometry(), geometry);
                EXPECT_EQ(app.RecentFiles().Entries(), recent);
                ExpectBitmapShowsWorking("kept");
                continue;
            }
            if (action.closes) {
                EXPECT_FALSE(frame->isVisible());
                continue;
            }
            EXPECT_TRUE(Near(Middle(), action.shows));
            EXPECT_FALSE(doc->IsModified());
            EXPECT_EQ(doc->GetPathName(), action.changesDoc ? Path("b.jpg") : path);
        }
}

// The question comes only once the new photo is known to be readable: a file that is no photo
// changes nothing and asks nothing.
TEST_F(UnsavedEditsTest, AnUnreadableFileAsksNothing) {
    Prepare("unreadable", Before::Edited);
    {
        QFile broken(folder + "/broken.jpg");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("\xFF\xD8\xFF\xE0 cut off");
    }
    const QImage before = Working();
    ModalCloser closer(Answering(Answer::Discard, {}));
    EXPECT_FALSE(app.OpenDocumentFile(Path("broken.jpg")));
    EXPECT_EQ(questions, 0);
    ASSERT_EQ(closer.Seen().size(), 1u); // the message that says why
    EXPECT_TRUE(Working() == before);
    EXPECT_TRUE(doc->IsModified());
}
