/*
 * Exercises the recent-file list and the menu labels made from it. Add and Remove change the list,
 * Entries exposes its order from newest to oldest, and MenuText turns one entry into a label whose
 * form depends on the current directory. AbbreviatePath is also called directly, over a range of
 * length limits.
 */
#include "core/RecentFileList.h"

#include <gtest/gtest.h>

using namespace lumora;

TEST(RecentFileList, NewestFirstMoveUpAndFifthPushesOldestOut) {
    RecentFileList list;
    for (const char* p : {"/a/1.jpg", "/a/2.jpg", "/a/3.jpg", "/a/4.jpg"})
        list.Add(p);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"/a/4.jpg", "/a/3.jpg", "/a/2.jpg", "/a/1.jpg"}));

    list.Add("/a/2.jpg"); // entry 3 moves up instead of being added twice
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"/a/2.jpg", "/a/4.jpg", "/a/3.jpg", "/a/1.jpg"}));

    // The list is full at four entries, so this new path pushes out /a/1.jpg, now the oldest.
    list.Add("/a/5.jpg");
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"/a/5.jpg", "/a/2.jpg", "/a/4.jpg", "/a/3.jpg"}));

    list.Add("/a/5.JPG"); // another file on a case-sensitive file system
    EXPECT_EQ(list.Entries().front(), "/a/5.JPG");
    EXPECT_EQ(list.Entries()[1], "/a/5.jpg");

    // Indices count from zero: this takes out /a/5.jpg and leaves three entries, as /a/3.jpg fell
    // off when /a/5.JPG came in.
    list.Remove(1);
    list.Remove(7); // out of range: nothing
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"/a/5.JPG", "/a/2.jpg", "/a/4.jpg"}));
}

TEST(RecentFileList, MenuTexts) {
    struct Case {
        const char* path;
        const char* currentDir;
        const char* text;
    };
    // A single & marks the menu's shortcut key, so one within a path must come out doubled. In the
    // 2026/holiday case the shortened path is exactly 30 characters; keeping /pictures too would
    // make it 39.
    const Case cases[] = {
        {"/home/me/photo.jpg", "/home/me", "&1 photo.jpg"},
        {"/photo.jpg", "/", "&1 photo.jpg"},
        {"/home/me/photo.jpg", "/tmp", "&1 /home/me/photo.jpg"},
        {"/home/me/pictures/2026/holiday/img_0001.jpg", "/tmp", "&1 /.../2026/holiday/img_0001.jpg"},
        {"/a/b/a_file_name_longer_than_thirty.jpg", "/tmp", "&1 a_file_name_longer_than_thirty.jpg"},
        {"/home/me/R&D/x.jpg", "/tmp", "&1 /home/me/R&&D/x.jpg"},
        {"/home/me/Tom & Jerry.jpg", "/home/me", "&1 Tom && Jerry.jpg"},
        // 30 characters exactly are kept whole.
        {"/home/me/pictures/2026/abc.jpg", "/tmp", "&1 /home/me/pictures/2026/abc.jpg"},
    };
    // A fresh list for each case keeps the path at index 0, hence the &1 in every expected text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecentFileList list;
        list.Add(c.path);
        EXPECT_EQ(list.MenuText(0, c.currentDir), c.text);
    }
}

TEST(RecentFileList, AbbreviationKeepsTheNameWholeAndFitsTheLimit) {
    const std::string path = "/very/long/folder/names/that/go/on/and/on/photo.jpg";
    // The path has 51 characters, so the limits run from barely holding the 9-character name to
    // holding the whole path.
    for (int max = 10; max <= 60; ++max) {
        const std::string s = AbbreviatePath(path, max);
        EXPECT_TRUE(s.ends_with("photo.jpg")) << s;
        EXPECT_TRUE(static_cast<int>(s.size()) <= max || s == "photo.jpg") << max << " " << s;
    }
}
