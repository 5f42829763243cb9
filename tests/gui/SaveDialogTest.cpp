// Save and Save As through the real dialog: its title, filters and overwrite prompt, and the file
// that comes out.
#include "EditingTestSupport.h"

#include <QFileDialog>
#include <QLineEdit>

using namespace lumora;
using namespace lumora::test;

namespace {

class SaveDialogTest : public EditingTest {
protected:
    // Runs a save command, answering its dialog with `name` (empty: cancel) and any prompt with Yes.
    std::vector<SeenDialog> SaveAs(CommandId id, const QString& name) {
        ModalCloser closer([this, name](QDialog* dialog) {
            if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
                filters = files->nameFilters();
                confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
                if (!name.isEmpty()) {
                    files->selectFile(name);
                    QMetaObject::invokeMethod(files, "accept");
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                box->done(QMessageBox::Yes);
            }
        });
        Trigger(id);
        return closer.Seen();
    }

    QStringList filters;
    bool confirms = false;
};

} // namespace

TEST_F(SaveDialogTest, TitleFiltersAndTheWrittenFile) {
    const std::string photo = (dir.path() + "/photo.png").toStdString();
    ASSERT_TRUE(
        WritePhoto(photo, 64, 48, [](int x, int) { return x < 32 ? qRgb(255, 0, 0) : qRgb(0, 0, 255); }));
    Open(photo);
    for (CommandId id : {CommandId::FileSave, CommandId::FileSaveAs}) {
        SCOPED_TRACE(ToInt(id));
        const QString out = dir.path() + (id == CommandId::FileSave ? "/saved.BMP" : "/saved");
        const std::vector<SeenDialog> seen = SaveAs(id, out);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].title, "Saving Photo");
        EXPECT_EQ(filters, (QStringList{"JPEG Photo Files (*.JPG) (*.jpg)", "BMP Photo Files (*.BMP) (*.bmp)",
                                        "TIFF Photo Files (*.TIFF) (*.tif)",
                                        "PNG Photo Files (*.PNG) (*.png)", "All Files *.* (*)"}));
        EXPECT_TRUE(confirms);
    }
    // Upper-case BMP is written as BMP; a name without an extension gets ".jpg" and JPEG data.
    EXPECT_EQ(FreeImage_GetFileType((dir.path() + "/saved.BMP").toLocal8Bit().constData(), 0), FIF_BMP);
    EXPECT_EQ(FreeImage_GetFileType((dir.path() + "/saved.jpg").toLocal8Bit().constData(), 0), FIF_JPEG);
    // The document still names the opened photo.
    EXPECT_EQ(app.PathName(), photo);

    // Saving over an existing file asks first; cancelling writes nothing.
    const std::vector<SeenDialog> again = SaveAs(CommandId::FileSave, dir.path() + "/saved.BMP");
    EXPECT_GE(again.size(), 2u) << "no overwrite prompt";
    const std::vector<SeenDialog> cancelled = SaveAs(CommandId::FileSave, {});
    EXPECT_EQ(cancelled.size(), 1u);
}
