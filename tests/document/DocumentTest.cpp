#include "TestSupport.h"
#include "document/CLumoraDoc.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(Document, StartsEmpty) {
    CLumoraDoc doc;
    EXPECT_FALSE(doc.m_pBitmap);
    EXPECT_FALSE(doc.m_pImage);
    EXPECT_FALSE(doc.m_pBaseline);
    EXPECT_TRUE(doc.m_imageInfo.filename.empty());
    EXPECT_EQ(doc.m_selection, SelectionState{});
    EXPECT_EQ(doc.m_selection.nCropUnit, 90);
    EXPECT_EQ(doc.m_strFolderFiles.size(), 500u);
    for (const std::string& entry : doc.m_strFolderFiles)
        EXPECT_TRUE(entry.empty());
    EXPECT_EQ(doc.m_nCurrent, 0);
    EXPECT_EQ(doc.m_nNext, 0);
    EXPECT_EQ(doc.m_nPrevious, 0);
    EXPECT_EQ(doc.m_nFileCount, 0);
    // The document handles no command, whatever it is asked.
    EXPECT_FALSE(doc.OnCommand(CommandId::FileSave, true));
    EXPECT_FALSE(doc.OnCommand(CommandId::Negative, false));
    // Without a photo nothing runs and nothing is said.
    test::RecordingSink sink;
    doc.SetMessageSink(&sink);
    EXPECT_FALSE(doc.PrepareImages());
    EXPECT_FALSE(doc.Synchronize());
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
    FIBITMAP* bitmap = doc.m_pBitmap.get();
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.GetTitle(), "Untitled");
    EXPECT_TRUE(doc.GetPathName().empty());
    EXPECT_EQ(doc.m_pBitmap.get(), bitmap);
    EXPECT_EQ(doc.m_nFileCount, 1);
    EXPECT_EQ(doc.m_strFolderFiles[0], dir / "a.jpg");
}

TEST(Document, ReleasePhotoEmptiesAllThree) {
    test::TempDir dir;
    test::ScopedChdir here(dir.path());
    test::SaveFile(test::RedTopBlueBottom(8, 6).get(), FIF_PNG, dir / "a.png");
    CLumoraDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.png"));
    ASSERT_TRUE(doc.PrepareImages());
    doc.ReleasePhoto();
    EXPECT_FALSE(doc.m_pBitmap);
    EXPECT_FALSE(doc.m_pImage);
    EXPECT_FALSE(doc.m_pBaseline);
    doc.ReleasePhoto();
}

} // namespace
} // namespace lumora
