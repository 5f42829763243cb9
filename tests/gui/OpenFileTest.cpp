// The open path as the user meets it: which photo is on screen, which folder is browsed, what
// the document and the recent-file list remember.
#include "EditingTestSupport.h"

#include <QFile>

#include <filesystem>

using namespace lumora;
using namespace lumora::test;

namespace {

const QRgb kRed = qRgb(220, 30, 30), kGreen = qRgb(30, 220, 30), kBlue = qRgb(30, 30, 220);

class OpenFileTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        folder = dir.path().toStdString() + "/photos";
        std::filesystem::create_directory(folder);
        for (const auto& [name, colour] : {std::pair{"a.jpg", kRed}, {"b.jpg", kGreen}, {"c.jpg", kBlue}}) {
            const QRgb c = colour;
            ASSERT_TRUE(WritePhoto(
                folder + "/" + name, 120, 80, [c](int, int) { return c; }, FIF_JPEG));
        }
    }

    // The colour in the middle of the working image.
    QRgb Middle() const {
        const QImage image = Working();
        return image.pixel(image.width() / 2, image.height() / 2);
    }
    static bool Near(QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 30 && std::abs(qGreen(a) - qGreen(b)) < 30 &&
               std::abs(qBlue(a) - qBlue(b)) < 30;
    }

    void Next() {
        Trigger(CommandId::NextPhoto);
        view->repaint();
        QApplication::processEvents(); // after the paint: the working image, read beside
    }

    std::string folder;
};

} // namespace

// A file that does not decode takes nothing away: the edited photo, the document's path and the
// recent list stay. Once the file is repaired, choosing it again opens it.
TEST_F(OpenFileTest, AFailedOpenDestroysNothingAndCanBeRetried) {
    Open(folder + "/a.jpg");
    Trigger(CommandId::Negative);
    const QImage edited = Working();
    const std::string broken = folder + "/broken.jpg";
    {
        QFile f(QString::fromStdString(broken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xFF\xD8\xFF\xE0 this photo was cut off in the download");
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        ModalCloser closer;
        EXPECT_FALSE(app.OpenDocumentFile(broken));
        ASSERT_EQ(closer.Seen().size(), 1u);
        EXPECT_TRUE(closer.Seen()[0].text.startsWith(
            QString::fromStdString(broken + " could not be read as a photo.")))
            << closer.Seen()[0].text.toStdString();
        EXPECT_TRUE(Working() == edited);
        ExpectBitmapShowsWorking("kept");
        EXPECT_EQ(doc->GetPathName(), folder + "/a.jpg");
        EXPECT_EQ(app.RecentFiles().Entries(), std::vector<std::string>{folder + "/a.jpg"});
    }
    std::filesystem::copy_file(folder + "/c.jpg", broken, std::filesystem::copy_options::overwrite_existing);
    OpenDroppingEdits(broken);
    EXPECT_TRUE(Near(Middle(), kBlue));
    EXPECT_EQ(doc->GetPathName(), broken);
    EXPECT_EQ(app.RecentFiles().Entries().front(), broken);
}

// After browsing, the first photo is no longer on screen: choosing it opens it again. Choosing the
// photo that is on screen keeps it, edits and all.
TEST_F(OpenFileTest, TheSamePathCheckComparesWithThePhotoOnScreen) {
    Open(folder + "/a.jpg");
    Next();
    ASSERT_TRUE(Near(Middle(), kGreen));
    Open(folder + "/a.jpg");
    EXPECT_TRUE(Near(Middle(), kRed));

    Next();
    Trigger(CommandId::Negative);
    const QImage edited = Working();
    ASSERT_TRUE(app.OpenDocumentFile(folder + "/b.jpg"));
    EXPECT_TRUE(Working() == edited);
}

// The folder list is the photo's own folder, whichever directory the program runs in, and a
// folder reached through a symbolic link lists the opened photo under the name it was opened by.
TEST_F(OpenFileTest, BrowsingWalksThePhotosOwnFolderAlsoThroughALink) {
    const std::string link = dir.path().toStdString() + "/link";
    std::filesystem::create_directory_symlink(folder, link);
    const QString elsewhere = dir.path() + "/elsewhere"; // the program runs in an unrelated folder
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir::setCurrent(elsewhere));
    for (const std::string& opened : {folder + "/b.jpg", link + "/b.jpg"}) {
        SCOPED_TRACE(opened);
        Open(opened);
        ASSERT_EQ(doc->FileCount(), 3);
        EXPECT_EQ(doc->FolderFiles()[std::size_t(doc->Current())], opened);
        EXPECT_EQ(doc->Current(), 1);
        Next();
        EXPECT_TRUE(Near(Middle(), kBlue)) << "Next shows c.jpg, not the same photo again";
    }
}

// ".." is taken from where the path really leads, as the kernel takes it: link/../x.jpg is the
// x.jpg beside the link's target, not beside the link.
TEST_F(OpenFileTest, DotDotAfterALinkOpensTheFileTheSystemOpens) {
    const std::string base = dir.path().toStdString();
    std::filesystem::create_directories(base + "/deep/inner");
    std::filesystem::create_directory_symlink(base + "/deep/inner", base + "/shortcut");
    std::filesystem::copy_file(folder + "/a.jpg", base + "/x.jpg");      // beside the link: red
    std::filesystem::copy_file(folder + "/c.jpg", base + "/deep/x.jpg"); // beside the target: blue
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(base)));
    Open("shortcut/../x.jpg");
    EXPECT_TRUE(Near(Middle(), kBlue));
    EXPECT_EQ(doc->GetPathName(), base + "/deep/x.jpg");
    EXPECT_EQ(doc->FolderFiles()[std::size_t(doc->Current())], base + "/deep/x.jpg");
}
