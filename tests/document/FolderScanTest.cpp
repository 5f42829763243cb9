#include "TestSupport.h"
#include "document/CLumoraDoc.h"
#include "document/FolderList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace lumora {
namespace {

using test::TempDir;

TEST(FolderIndices, SignedNeighbourRules) {
    const struct {
        std::int32_t current, count, next, previous;
    } cases[] = {
        {1, 3, 2, 0}, {0, 3, 1, 2}, {2, 3, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, -1}, {499, 500, 0, 498},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NextIndex(c.current, c.count), c.next) << c.current << "/" << c.count;
        EXPECT_EQ(PreviousIndex(c.current, c.count), c.previous) << c.current << "/" << c.count;
    }
}

TEST(FolderIndices, JoinPath) {
    EXPECT_EQ(JoinPath("/a/b", "c.jpg"), "/a/b/c.jpg");
    EXPECT_EQ(JoinPath("/", "c.jpg"), "/c.jpg");
}

// Paths as the kernel resolves them: ".." from where the path so far really leads, links
// otherwise kept as named.
TEST(FolderIndices, AbsolutePath) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real/inner");
    std::filesystem::create_directory_symlink(dir / "real/inner", dir / "link");
    test::WriteText(dir / "file.jpg", "a file, not a folder");
    test::ScopedChdir here(dir.path());
    const struct {
        std::string name, absolute;
    } cases[] = {
        {"x.jpg", dir / "x.jpg"},
        {"./a//b/./x.jpg", dir / "a/b/x.jpg"},
        {"link/x.jpg", dir / "link/x.jpg"},
        {"link/../x.jpg", dir / "real/x.jpg"},
        {dir / "link/../../x.jpg", dir / "x.jpg"},
        {"missing/../x.jpg", dir / "missing/../x.jpg"}, // opens nothing, as for the kernel
        {"file.jpg/../x.jpg", dir / "file.jpg/../x.jpg"},
        {"/../../x.jpg", "/x.jpg"},
        {"/", "/"},
        {dir / "real/", dir / "real"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbsolutePath(c.name), c.absolute) << c.name;
}

class ScanTest : public ::testing::Test {
protected:
    TempDir dir;
    test::ScopedChdir here{dir.path()};
    CLumoraDoc doc;
    // Empty files suffice: the scan lists names, only the opened one is decoded.
    void Touch(const std::string& name) { test::WriteBytes(dir / name, {}); }
    void Photo(const std::string& name) {
        test::SaveFile(test::RedTopBlueBottom(8, 6).get(), FIF_JPEG, dir / name);
    }
    void ExpectIndices(std::int32_t count, std::int32_t current, std::int32_t next, std::int32_t previous) {
        EXPECT_EQ(doc.FileCount(), count);
        EXPECT_EQ(doc.Current(), current);
        EXPECT_EQ(doc.Next(), next);
        EXPECT_EQ(doc.Previous(), previous);
    }
};

TEST_F(ScanTest, ThreeFilesInNameOrder) {
    Touch("y.jpg");
    Photo("x.jpg");
    Touch("w.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "x.jpg"));
    ExpectIndices(3, 1, 2, 0);
    EXPECT_EQ(doc.FolderFiles()[0], dir / "w.jpg");
    EXPECT_EQ(doc.FolderFiles()[1], dir / "x.jpg");
    EXPECT_EQ(doc.FolderFiles()[2], dir / "y.jpg");
}

// Letter case of the extension does not matter; folders count like files;
// links keep their own names; other extensions are left out.
TEST_F(ScanTest, WhatMatchesStarDotJpg) {
    Photo("b.JPG");
    Touch("c.Jpg");
    Touch("d.jpeg");
    Touch("e.png");
    Touch(".jpg");
    std::filesystem::create_directory(dir / "f.jpg");
    std::filesystem::create_symlink(dir / "b.JPG", dir / "g.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "g.jpg"));
    ExpectIndices(5, 4, 0, 3);
    const std::string expected[] = {".jpg", "b.JPG", "c.Jpg", "f.jpg", "g.jpg"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(doc.FolderFiles()[std::size_t(i)], dir / expected[i]);
    EXPECT_TRUE(doc.Bitmap());
}

// A file outside the list: a PNG, or other letter case. A photo of another folder lists its
// own folder, whatever the current directory.
TEST_F(ScanTest, OpenedFileNotInTheList) {
    Touch("a.jpg");
    Touch("b.jpg");
    Photo("c.jpg");
    std::filesystem::copy_file(dir / "c.jpg", dir / "C.JPG");
    test::SaveFile(test::RedTopBlueBottom(8, 6).get(), FIF_PNG, dir / "p.png");
    TempDir other;
    test::SaveFile(test::RedTopBlueBottom(8, 6).get(), FIF_JPEG, other / "c.jpg");
    const struct {
        std::string path;
        std::int32_t count, current, next, previous;
    } cases[] = {
        {dir / "p.png", 4, 0, 1, 3},
        {dir / "C.JPG", 4, 0, 1, 3}, // listed as C.JPG, the first name in byte order
        {other / "c.jpg", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(doc.OnOpenDocument(c.path)) << c.path;
        ExpectIndices(c.count, c.current, c.next, c.previous);
    }
    EXPECT_EQ(doc.FolderFiles()[0], other / "c.jpg");
}

TEST_F(ScanTest, OneEntryAndNone) {
    Photo("only.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "only.jpg"));
    ExpectIndices(1, 0, 0, 0);

    TempDir empty;
    test::SaveFile(test::RedTopBlueBottom(8, 6).get(), FIF_PNG, empty / "p.png");
    test::ScopedChdir there(empty.path());
    ASSERT_TRUE(doc.OnOpenDocument(empty / "p.png"));
    ExpectIndices(0, 0, 0, -1);
    // Entries of an earlier scan stay behind the count.
    EXPECT_EQ(doc.FolderFiles()[0], dir / "only.jpg");
}

// The first 500 names in order; a file beyond them is not found.
TEST_F(ScanTest, AtMostFiveHundred) {
    char name[32];
    for (int i = 0; i < 502; ++i) {
        std::snprintf(name, sizeof name, "f%03d.jpg", i);
        Touch(name);
    }
    Photo("f501.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "f501.jpg"));
    ExpectIndices(500, 0, 1, 499);
    EXPECT_EQ(doc.FolderFiles()[499], dir / "f499.jpg");
    Photo("f250.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "f250.jpg"));
    ExpectIndices(500, 250, 251, 249);
}

} // namespace
} // namespace lumora
