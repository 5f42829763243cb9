/*
 * Checks the document's resting states on plain CLumoraDoc objects: what a fresh one answers, what
 * starting a new document leaves in place, and what releasing the photo clears. A photo has three
 * parts: the bitmap on screen, the working image and the baseline. Opening gives the first and
 * PrepareImages adds the other two, so the release test prepares before it releases.
 */
#include "TestSupport.h"
#include "document/CLumoraDoc.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(Document, StartsEmpty) {
    CLumoraDoc doc;
    EXPECT_FALSE(doc.Bitmap());
    EXPECT_FALSE(doc.WorkingImage());
    EXPECT_FALSE(doc.Baseline());
    EXPECT_TRUE(doc.ImageInfo().filename.empty());
    EXPECT_EQ(doc.Selection(), SelectionState{});
    EXPECT_EQ(doc.Selection().nCropUnit, 90);
    // The list has its 500 slots before a folder is read; FileCount, 0 here, tells how many are in
    // use.
    EXPECT_EQ(doc.FolderFiles().size(), 500u);
    for (const std::string& entry : doc.FolderFiles())
        EXPECT_TRUE(entry.empty());
    EXPECT_EQ(doc.Current(), 0);
    EXPECT_EQ(doc.Next(), 0);
    EXPECT_EQ(doc.Previous(), 0);
    EXPECT_EQ(doc.FileCount(), 0);
    // The document handles no command, whatever it is asked.
    EXPECT_FALSE(doc.OnCommand(CommandId::FileSave, true));
    EXPECT_FALSE(doc.OnCommand(CommandId::Negative, false));
    // Without a photo nothing runs and nothing is said.
    test::RecordingSink sink;
    doc.SetMessageSink(&sink);
    EXPECT_FALSE(doc.PrepareImages());
    EXPECT_FALSE(doc.Synchronize());
    // The edit itself would report success, so the false comes from the document having no photo.
    EXPECT_FALSE(doc.EditInPlace([](Image*, Problem&) { return true; }));
    EXPECT_FALSE(doc.SavePhoto("x.jpg", "/nonexistent/x.jpg"));
    EXPECT_TRUE(sink.messages.empty());
    doc.ReleasePhoto();
}

TEST(Document, FileNewKeepsThePhoto) {
    test::TempDir dir;
    test::ScopedChdir here(dir.path());
    test::SaveFile(test::RedTopBlueBottom(8, 6).get(), FIF_JPEG, dir / "a.jpg");
    CLumoraDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    doc.SetPathName(dir / "a.jpg");
    doc.SetTitle("a.jpg");
    // Kept as an address: the same pointer afterwards shows that the bitmap was not replaced.
    FIBITMAP* bitmap = doc.Bitmap();
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.GetTitle(), "Untitled");
    EXPECT_TRUE(doc.GetPathName().empty());
    EXPECT_EQ(doc.Bitmap(), bitmap);
    EXPECT_EQ(doc.FileCount(), 1);
    EXPECT_EQ(doc.FolderFiles()[0], dir / "a.jpg");
}

TEST(Document, ReleasePhotoEmptiesAllThree) {
    test::TempDir dir;
    test::ScopedChdir here(dir.path());
    test::SaveFile(test::RedTopBlueBottom(8, 6).get(), FIF_PNG, dir / "a.png");
    CLumoraDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.png"));
    ASSERT_TRUE(doc.PrepareImages());
    doc.ReleasePhoto();
    EXPECT_FALSE(doc.Bitmap());
    EXPECT_FALSE(doc.WorkingImage());
    EXPECT_FALSE(doc.Baseline());
    // A second release finds nothing left and must do no harm.
    doc.ReleasePhoto();
}

} // namespace
} // namespace lumora
