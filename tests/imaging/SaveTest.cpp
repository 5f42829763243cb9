/*
 * Exercises saving a bitmap to disk: which format a name selects, which depth each format stores,
 * and what happens to the target file and its folder. The disk tests share one pattern: prepare a
 * fresh temporary folder, save into it, then examine the result with stat, by decoding the file,
 * or by comparing snapshots of the folder taken before and after. Successful saves must keep what
 * the old file had, and the refused ones checked by snapshot must change nothing. Saves that might
 * block, or that need a process-wide limit, run in a forked child that reports back through a
 * pipe.
 */
#include "TestSupport.h"
#include "imaging/PhotoSaver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace lumora {
namespace {

using test::Rgb;
using test::TempDir;

// Only the three characters after the last dot count, so "x.tiff" matches as "tif" and "x.pngx" as
// "png". A dot in a folder name does not count: "dir.png/photo" has no extension. Whatever matches
// nothing, including the empty name, falls back to JPEG.
TEST(SaveFormat, FromTheLastDotsThreeCharactersInAnyCase) {
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
    } cases[] = {
        {"x.bmp", FIF_BMP},   {"x.BMP", FIF_BMP},     {"x.Bmp", FIF_BMP},          {"x.tif", FIF_TIFF},
        {"x.tiff", FIF_TIFF}, {"x.TIFF", FIF_TIFF},   {"x.png", FIF_PNG},          {"x.Png", FIF_PNG},
        {"x.pngx", FIF_PNG},  {"x.jpg", FIF_JPEG},    {"x.jpeg", FIF_JPEG},        {"x.JPG", FIF_JPEG},
        {"a.b.png", FIF_PNG}, {"a.png.bmp", FIF_BMP}, {"a.bmp.jpg", FIF_JPEG},     {"noext", FIF_JPEG},
        {"x.bm", FIF_JPEG},   {"x.", FIF_JPEG},       {"dir.png/photo", FIF_JPEG}, {"/a.bmp/b.png", FIF_PNG},
        {"", FIF_JPEG},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveFormatForName(c.name), c.format) << c.name;
}

// A dot anywhere in the last path component is enough to leave the name alone, even with nothing
// after it, as in "photo.". A dot in a folder, as in "/tmp/a.b/photo", is not. The empty name
// stays empty instead of turning into ".jpg".
TEST(SaveFormat, NamesWithoutExtensionGetJpg) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"photo", "photo.jpg"},
        {"photo.png", "photo.png"},
        {"/tmp/a.b/photo", "/tmp/a.b/photo.jpg"},
        {"/tmp/ab/photo.tif", "/tmp/ab/photo.tif"},
        {"photo.", "photo."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithDefaultExtension(c.name), c.expected) << c.name;
}

// Each format gets a bitmap it can store, converted to 24 bits when needed;
// the file is read back to check its format, depth and pixels.
TEST(SaveBitmap, ConvertsDepthsTheFormatCannotStore) {
    TempDir dir;
    BitmapPtr colour = test::RedTopBlueBottom(16, 10);
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    // One bit a pixel. BMP can hold that and reads back at 1 bit, while JPEG has to be given 24.
    BitmapPtr mono(FreeImage_Threshold(grey.get(), 50));
    // Eight bits a pixel like the grey bitmap, but with colours in a palette: as a JPEG it must
    // come back as 24-bit colour, where the grey one stays at 8.
    BitmapPtr palette(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    // Sixteen bits a channel, 48 a pixel. PNG and TIFF are expected to keep them; JPEG and BMP get
    // 24.
    BitmapPtr rgb16(FreeImage_ConvertToType(colour.get(), FIT_RGB16));
    BitmapPtr rgba(FreeImage_ConvertTo32Bits(colour.get()));
    const struct {
        const char* name;
        // Borrowed from the handles above, which outlive the table.
        FIBITMAP* bitmap;
        FREE_IMAGE_FORMAT format;
        unsigned bpp; // as read back
    } cases[] = {
        {"c.jpg", colour.get(), FIF_JPEG, 24}, {"g.jpg", grey.get(), FIF_JPEG, 8},
        {"m.jpg", mono.get(), FIF_JPEG, 24},   {"p.jpg", palette.get(), FIF_JPEG, 24},
        {"w.jpg", rgb16.get(), FIF_JPEG, 24},  {"a.jpg", rgba.get(), FIF_JPEG, 24},
        {"w.bmp", rgb16.get(), FIF_BMP, 24},   {"m.bmp", mono.get(), FIF_BMP, 1},
        {"p.png", palette.get(), FIF_PNG, 8},  {"w.png", rgb16.get(), FIF_PNG, 48},
        {"w.tif", rgb16.get(), FIF_TIFF, 48},  {"a.tif", rgba.get(), FIF_TIFF, 32},
    };
    for (const auto& c : cases) {
        Problem problem;
        ASSERT_TRUE(SaveBitmap(c.bitmap, c.format, dir / c.name, 0, problem))
            << c.name << ": " << problem.reason;
        // The type is detected from the file's contents, so a file encoded in another format than
        // its name suggests would be caught here.
        EXPECT_EQ(FreeImage_GetFileType((dir / c.name).c_str(), 0), c.format) << c.name;
        BitmapPtr back(FreeImage_Load(c.format, (dir / c.name).c_str(), 0));
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(FreeImage_GetBPP(back.get()), c.bpp) << c.name;
        // JPEG alters the values slightly, so it is allowed 12 levels a channel; the other formats
        // must give back the exact ones.
        const bool lossy = c.format == FIF_JPEG;
        // The first and last of the ten rows, one in each colour half, so an image stored upside
        // down would fail.
        for (int y : {0, 9}) {
            const Rgb want = test::BitmapPixel(c.bitmap, 8, y), got = test::BitmapPixel(back.get(), 8, y);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], want[i], lossy ? 12 : 0) << c.name << " row " << y;
        }
    }
}

TEST(SaveBitmap, FailedWritesAreReportedAndLeaveNoDebris) {
    TempDir dir;
    BitmapPtr colour = test::RedTopBlueBottom(8, 8);
    test::WriteText(dir / "plain.txt", "x");
    std::filesystem::create_directory(dir / "taken.jpg");
    // Through a link of our own: a fault that replaced the target would replace only the link.
    std::filesystem::create_symlink("/dev/full", dir / "full.jpg");
    const std::string cases[] = {
        dir / "plain.txt/below.jpg",  // a path under a file
        dir / "missing/photo.jpg",    // a folder that does not exist
        dir / "taken.jpg",            // a folder in the way
        "/proc/lumora-save-test.jpg", // a file system that takes no new files
        "/proc/version",              // an existing file that cannot be replaced
        dir / "full.jpg",             // a full device
    };
    // Each path fails for a different reason, and each failure must carry one.
    for (const std::string& path : cases) {
        Problem problem;
        EXPECT_FALSE(SaveBitmap(colour.get(), FIF_JPEG, path, 0, problem)) << path;
        EXPECT_FALSE(problem.reason.empty()) << path;
    }
    // The folder in the way must neither be removed nor replaced by a file.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.jpg"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The three are plain.txt, taken.jpg and the link full.jpg. The iterator lists hidden names
    // too, so a forgotten temporary file would raise the count.
    EXPECT_EQ(entries, 3u); // no temporary file left behind
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "full.jpg"));
    Problem problem;
    // A null bitmap is refused like any other failure, not dereferenced.
    EXPECT_FALSE(SaveBitmap(nullptr, FIF_JPEG, dir / "none.jpg", 0, problem));
}

TEST(SaveBitmap, ReplacesAnExistingFileKeepingItsModeAndLinks) {
    TempDir dir;
    test::WriteText(dir / "old.png", "old contents");
    // A mode that a newly created file would not normally get, so keeping it has to be deliberate.
    chmod((dir / "old.png").c_str(), 0640);
    std::filesystem::create_symlink(dir / "old.png", dir / "link.png");
    BitmapPtr colour = test::SolidBitmap(4, 4, {0, 128, 0});
    Problem problem;
    // The save is given the link's name; the link must survive and the file it points to must
    // receive the photo.
    ASSERT_TRUE(SaveBitmap(colour.get(), FIF_PNG, dir / "link.png", 0, problem)) << problem.reason;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
    EXPECT_EQ(FreeImage_GetFileType((dir / "old.png").c_str(), 0), FIF_PNG);
    struct stat info {};
    ASSERT_EQ(stat((dir / "old.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// ---- Where and how a save lands on disk ----

constexpr char kTempPrefix[] = ".lumora-save-";

// Every entry under a folder as lstat sees it, with the bytes of regular
// files, so a refused save can be checked to have changed nothing at all.
struct Entry {
    std::string name;
    mode_t mode;
    // Tells a file that was replaced by an identical one from a file that was never touched.
    ino_t inode;
    nlink_t links;
    uid_t uid;
    gid_t gid;
    // The device number, which sets one device node apart from another.
    dev_t rdev;
    // Stays empty for anything that is not a regular file.
    std::vector<std::uint8_t> bytes;
    // Compares every field. Timestamps are not among them, so a temporary file that was made and
    // removed again does not count as a change.
    bool operator==(const Entry&) const = default;
};

// Lists what is below the folder, not the folder itself. Links are recorded as links, because
// lstat does not follow them and the iterator does not descend through them by default.
std::vector<Entry> Snapshot(const std::string& folder) {
    std::vector<Entry> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat info {};
        EXPECT_EQ(lstat(e.path().c_str(), &info), 0) << e.path();
        Entry entry{e.path().string(), info.st_mode, info.st_ino,  info.st_nlink,
                    info.st_uid,       info.st_gid,  info.st_rdev, {}};
        // Only regular files are opened: reading from a named pipe could block the test.
        if (S_ISREG(info.st_mode))
            entry.bytes = test::ReadBytes(e.path());
        entries.push_back(std::move(entry));
    }
    // Directory order is unspecified, so the entries are sorted by name to make two snapshots
    // comparable element by element.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// Searches subfolders as well, since a save through a link may put its temporary file in another
// folder than the one named.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string().starts_with(kTempPrefix))
            names.push_back(e.path().string());
    return names;
}

// The saved file is a PNG with exactly the bitmap's pixels.
void ExpectPhoto(const std::string& path, FIBITMAP* want) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's later
    // checks still run.
    BitmapPtr back(FreeImage_Load(FIF_PNG, path.c_str(), 0));
    ASSERT_TRUE(back) << path << " is not a PNG";
    // The sizes are compared first, so the pixel loop below never reads outside the loaded bitmap.
    ASSERT_EQ(FreeImage_GetWidth(back.get()), FreeImage_GetWidth(want)) << path;
    ASSERT_EQ(FreeImage_GetHeight(back.get()), FreeImage_GetHeight(want)) << path;
    for (int y = 0; y < int(FreeImage_GetHeight(want)); ++y)
        for (int x = 0; x < int(FreeImage_GetWidth(want)); ++x)
            ASSERT_EQ(test::BitmapPixel(back.get(), x, y), test::BitmapPixel(want, x, y))
                << path << " at " << x << "," << y;
}

// Noise does not compress, so the file size follows the pixel count.
BitmapPtr Noise(int width, int height) {
    // A fixed seed gives the same pixels, and so the same file size, on every run.
    unsigned seed = 12345;
    return test::MakeBitmap(width, height, [&seed](int, int) {
        // A linear congruential generator; the unsigned product wraps, which is well defined. Bits
        // 16 to 23 are used because the low bits of such a generator repeat after short periods.
        // From seed 12345 the state becomes 3554416254, and the first value is 220.
        auto next = [&seed] { return int((seed = seed * 1103515245u + 12345u) >> 16 & 0xff); };
        // Braces evaluate their elements from left to right, so the order of the three calls is
        // fixed.
        return Rgb{next(), next(), next()};
    });
}

// The umask belongs to the whole process, so it is put back when the scope ends, also when a
// failed ASSERT returns early. The call that sets the new mask returns the old one, which is what
// gets stored.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(umask(mask)) {}
    ~ScopedUmask() { umask(m_previous); }

private:
    mode_t m_previous;
};

// chattr +i for the scope, undone on the way out so the folder can be removed.
class Immutable {
public:
    // Setting the flag needs a privilege and a file system that supports it, so it may fail;
    // callers must look at set() and skip. An object has to be declared after its TempDir, so that
    // it is destroyed first and the flag is gone before the folder is removed.
    explicit Immutable(const std::string& path) : m_path(path) { m_set = Change(true); }
    ~Immutable() {
        if (m_set)
            Change(false);
    }
    // A copy would clear the flag when it went out of scope, while the original still relied on
    // it.
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return m_set; }

private:
    bool Change(bool on) {
        // Reading rights are enough for these requests, and a folder can be opened this way too.
        // O_NONBLOCK keeps a pipe from blocking the open, and O_NOFOLLOW refuses a symbolic link,
        // whose target would otherwise be changed.
        const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            // The flags are read, changed in one bit and written back, so the file's other
            // attributes stay as they were.
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return ok;
    }
    std::string m_path;
    bool m_set = false;
};

// What the child reported. If finished is false nothing came through the pipe, and the other two
// fields say nothing about the save.
struct ChildSave {
    bool finished = false;
    bool saved = false;
    std::string reason;
};

// Saves in a forked child, so a save that blocks (a pipe opened for writing)
// fails the test instead of hanging it, and limits set by `before` stay there.
ChildSave SaveInChild(FIBITMAP* bitmap, const std::string& path, const std::function<void()>& before = {}) {
    ChildSave result;
    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    const int rc = test::RunInChild(
        [&] {
            // The child only writes, so it gives up its copy of the reading end.
            close(channel[0]);
            if (before)
                before();
            Problem problem;
            // Starts with "1" or "0" followed by the reason, so it is never empty: "0The disk is
            // full." is read back as not saved, with the reason "The disk is full.".
            const std::string report =
                (SaveBitmap(bitmap, FIF_PNG, path, 0, problem) ? "1" : "0") + problem.reason;
            // The parent starts reading only after RunInChild has returned, so the whole report
            // must fit in the pipe's buffer; a single short line does.
            return write(channel[1], report.data(), report.size()) == ssize_t(report.size());
        },
        30);
    // The parent's writing end must be closed before the loop below, since read() signals the end
    // only when no writer is left.
    close(channel[1]);
    if (rc < 0) {
        close(channel[0]);
        ADD_FAILURE() << "the save of " << path << " did not return";
        return result;
    }
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(n));
    close(channel[0]);
    EXPECT_EQ(rc, 0) << "the child saving " << path << " failed";
    // An empty report means the child ended before it could write one, for instance by crashing
    // during the save.
    result.finished = !report.empty();
    result.saved = report.starts_with('1');
    result.reason = report.empty() ? std::string() : report.substr(1);
    return result;
}

// Follows links. A missing file gives 0, so a file created later compares as different from what
// was there before.
ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A green 6 x 6 picture, unlike the 16 x 10 one saved over it, so an old file left in place fails
// the size check in ExpectPhoto. The mode is set by chmod because the mode given at creation is
// cut down by the umask.
void WriteOldPhoto(const std::string& path, mode_t mode) {
    test::SaveFile(test::SolidBitmap(6, 6, {0, 200, 0}).get(), FIF_PNG, path);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Each kind of target: where the photo lands, and what the file it lands in
// keeps of the old one (mode, owner, inode, its other links).
TEST(SaveBitmap, WritesEachKindOfTargetKeepingWhatTheOldFileHad) {
    // With this mask a new file requested as 0666 ends up as 0640, the mode the table expects of
    // files that did not exist.
    const ScopedUmask mask(027);
    // New files belong to the effective user and, in an ordinary folder, to the effective group.
    const uid_t self = geteuid();
    const gid_t group = getegid();
    const struct {
        const char* what;
        std::function<void(const TempDir&)> prepare;
        const char* name;   // passed to the save
        const char* holder; // the file that must hold the photo
        mode_t mode;
        uid_t uid;
        gid_t gid;
        bool sameInode;   // written in place
        const char* twin; // a hard link that must see the photo too
        bool fromInside;  // the name is given relative to the folder
    } cases[] = {
        {"a new file takes the umask", {}, "new.png", "new.png", 0640, self, group, false, nullptr, false},
        {"a new file by a bare name", {}, "bare.png", "bare.png", 0640, self, group, false, nullptr, true},
        {"an existing 0640 file", [](const TempDir& d) { WriteOldPhoto(d / "old.png", 0640); }, "old.png",
         "old.png", 0640, self, group, false, nullptr, false},
        {"an existing 0755 file", [](const TempDir& d) { WriteOldPhoto(d / "old.png", 0755); }, "old.png",
         "old.png", 0755, self, group, false, nullptr, false},
        {"another owner's setgid file",
         [](const TempDir& d) {
             WriteOldPhoto(d / "old.png", 0644);
             // Giving a file to another user needs root rights, so this case fails in its
             // preparation without them.
             ASSERT_EQ(chown((d / "old.png").c_str(), 1234, 1234), 0);
             ASSERT_EQ(chmod((d / "old.png").c_str(), 02750), 0); // chown cleared the bit
         },
         "old.png", "old.png", 02750, 1234, 1234, false, nullptr, false},
        {"a file with a second hard link",
         [](const TempDir& d) {
             WriteOldPhoto(d / "old.png", 0600);
             // Moving a new file over old.png would leave twin.png with the old picture. The save
             // therefore has to write into the existing inode, which is why this case expects
             // sameInode.
             ASSERT_EQ(link((d / "old.png").c_str(), (d / "twin.png").c_str()), 0);
         },
         "old.png", "old.png", 0600, self, group, true, "twin.png", false},
        {"a relative symbolic link",
         [](const TempDir& d) {
             WriteOldPhoto(d / "real.png", 0640);
             // The link's text is relative to the folder the link is in, not to the working
             // directory, which is somewhere else here.
             std::filesystem::create_symlink("real.png", d / "link.png");
         },
         "link.png", "real.png", 0640, self, group, false, nullptr, false},
        {"a link to a link",
         [](const TempDir& d) {
             WriteOldPhoto(d / "real.png", 0604);
             std::filesystem::create_symlink(d / "real.png", d / "b.png");
             // Two steps, a.png to b.png to real.png, the first relative and the second absolute;
             // both links must remain.
             std::filesystem::create_symlink("b.png", d / "a.png");
         },
         "a.png", "real.png", 0604, self, group, false, nullptr, false},
        {"the user's own link in a sticky folder anyone may write to",
         [](const TempDir& d) {
             std::filesystem::create_directory(d / "shared");
             // Sticky and writable by all, like /tmp. The link is followed because the saving user
             // owns it; the refusal test below has the same layout with another owner.
             ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
             WriteOldPhoto(d / "real.png", 0640);
             std::filesystem::create_symlink(d / "real.png", d / "shared/link.png");
         },
         "shared/link.png", "real.png", 0640, self, group, false, nullptr, false},
        {"a dangling link into a subfolder",
         [](const TempDir& d) {
             std::filesystem::create_directory(d / "sub");
             // The target does not exist yet, but its folder does, so the photo is created there
             // and the link stops dangling.
             std::filesystem::create_symlink("sub/made.png", d / "link.png");
         },
         "link.png", "sub/made.png", 0640, self, group, false, nullptr, false},
    };
    BitmapPtr photo = test::RedTopBlueBottom(16, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.prepare)
            c.prepare(dir);
        // Taken before the save; it is 0 when the holder does not exist yet.
        const ino_t before = InodeOf(dir / c.holder);
        Problem problem;
        {
            // Changes the working directory only for the case that saves by a bare name, and
            // restores it at the end of this block, before the files are examined.
            std::unique_ptr<test::ScopedChdir> inside;
            if (c.fromInside)
                inside = std::make_unique<test::ScopedChdir>(dir.path());
            ASSERT_TRUE(SaveBitmap(photo.get(), FIF_PNG, c.fromInside ? c.name : dir / c.name, 0, problem))
                << problem.reason;
        }
        ExpectPhoto(dir / c.holder, photo.get());
        struct stat link {
        }, info{};
        // lstat looks at the name itself and stat below at the file behind it, so a link replaced
        // by a regular file is noticed.
        ASSERT_EQ(lstat((dir / c.name).c_str(), &link), 0);
        // In this table the given name is a link exactly when it differs from the file that holds
        // the photo.
        EXPECT_EQ(S_ISLNK(link.st_mode), std::string(c.name) != c.holder);
        ASSERT_EQ(stat((dir / c.holder).c_str(), &info), 0);
        // The mask takes in the setuid, setgid and sticky bits, so a lost setgid bit in the 02750
        // case is seen.
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_uid, c.uid);
        EXPECT_EQ(info.st_gid, c.gid);
        EXPECT_EQ(info.st_ino == before, c.sameInode);
        // A replaced or new file has a single name; the hard-linked one must keep both.
        EXPECT_EQ(info.st_nlink, c.twin ? 2u : 1u);
        if (c.twin) {
            // The twin must still be the same file, not merely one with equal contents.
            EXPECT_EQ(InodeOf(dir / c.twin), info.st_ino);
            ExpectPhoto(dir / c.twin, photo.get());
        }
        EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>());
    }
}

// Nothing that is not a regular file is opened, let alone replaced; a pipe
// would block the program in open().
TEST(SaveBitmap, RefusesWhatIsNoPhotoFileAndChangesNothing) {
    const auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); };
    const struct {
        const char* what;
        std::function<void(const TempDir&)> prepare;
        const char* name;
        // The exact sentence given as the reason, so a change of wording in the saver must be made
        // here too.
        const char* reason;
    } cases[] = {
        {"a folder", [](const TempDir& d) { std::filesystem::create_directory(d / "taken.png"); },
         "taken.png", "A folder of that name is in the way."},
        {"a named pipe", [&](const TempDir& d) { fifo(d / "pipe.png"); }, "pipe.png",
         "It is a named pipe, not a photo file."},
        {"a link to a named pipe",
         [&](const TempDir& d) {
             fifo(d / "pipe");
             // The link itself is harmless; the refusal has to come from looking at the file it
             // leads to.
             std::filesystem::create_symlink("pipe", d / "link.png");
         },
         "link.png", "It is a named pipe, not a photo file."},
        {"a device",
         [](const TempDir& d) {
             // Like /dev/null; where nodes cannot be made, a link to the real one.
             if (mknod((d / "null.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 std::filesystem::create_symlink("/dev/null", d / "null.png");
         },
         "null.png", "It is a device, not a photo file."},
        {"a socket",
         [](const TempDir& d) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = d / "sock.png";
             // sun_path is a small fixed array, so the length is checked before the copy; a long
             // temporary folder path would fail here instead of overrunning it.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, path.c_str());
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             // Closing the descriptor does not remove the name that bind() created, so the socket
             // file is still there for the save to meet.
             close(fd);
         },
         "sock.png", "It is a socket, not a photo file."},
        {"a missing folder", {}, "missing/photo.png", "The folder does not exist."},
        {"a dangling link into a missing folder",
         [](const TempDir& d) { std::filesystem::create_symlink("missing/photo.png", d / "link.png"); },
         "link.png", "The folder does not exist."},
        {"a file for a folder", [](const TempDir& d) { test::WriteText(d / "plain.txt", "x"); },
         "plain.txt/photo.png", "There is a file where the folder should be."},
        {"another user's link in a sticky folder anyone may write to",
         [](const TempDir& d) {
             std::filesystem::create_directory(d / "shared");
             ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
             test::WriteText(d / "mine.png", "the user's own file");
             // The target is an ordinary file of the user's own, so the owner of the link is the
             // only ground for refusing.
             std::filesystem::create_symlink(d / "mine.png", d / "shared/photo.png");
             // lchown changes the link and not the file it points to; chown would follow it.
             ASSERT_EQ(lchown((d / "shared/photo.png").c_str(), 4242, 4242), 0);
         },
         "shared/photo.png",
         "It is a symbolic link that another user left in a shared folder; Lumora does not follow it."},
        {"a loop of links",
         [](const TempDir& d) {
             // Each link names the other, so following them never reaches a file.
             std::filesystem::create_symlink("b.png", d / "a.png");
             std::filesystem::create_symlink("a.png", d / "b.png");
         },
         "a.png", "The symbolic link leads round in a circle."},
    };
    BitmapPtr photo = test::RedTopBlueBottom(16, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.prepare)
            c.prepare(dir);
        const std::vector<Entry> before = Snapshot(dir.path());
        // In a child, because a save that opened the pipe for writing would wait for a reader that
        // never comes.
        const ChildSave save = SaveInChild(photo.get(), dir / c.name);
        ASSERT_TRUE(save.finished);
        EXPECT_FALSE(save.saved);
        EXPECT_EQ(save.reason, c.reason);
        // Compared as one truth value, since the entries have no printable form worth showing.
        EXPECT_TRUE(Snapshot(dir.path()) == before) << "the folder changed";
    }
}

// A folder in which no new file can be made: an existing file is written in
// place (same inode), a new one is refused.
TEST(SaveBitmap, FolderTakingNoNewFilesStillGetsAnExistingFileSaved) {
    TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    const std::string old = dir / "locked/old.png";
    WriteOldPhoto(old, 0640);
    const ino_t inode = InodeOf(old);
    // An immutable folder lets no name be added, removed or renamed, root included, but the
    // contents of the files in it can still be written. That leaves writing in place as the one
    // way to save.
    const Immutable lock(dir / "locked");
    if (!lock.set()) {
        GTEST_SKIP() << "this file system or process cannot make a folder immutable";
    }
    BitmapPtr photo = test::RedTopBlueBottom(16, 10);
    Problem problem;
    ASSERT_TRUE(SaveBitmap(photo.get(), FIF_PNG, old, 0, problem)) << problem.reason;
    ExpectPhoto(old, photo.get());
    // The same inode proves that the old file was written to and not replaced.
    EXPECT_EQ(InodeOf(old), inode);
    struct stat info {};
    ASSERT_EQ(stat(old.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // A new name needs a new folder entry, so here there is no other way and the save must fail.
    EXPECT_FALSE(SaveBitmap(photo.get(), FIF_PNG, dir / "locked/new.png", 0, problem));
    EXPECT_EQ(problem.reason, "Lumora is not allowed to write there.");
    EXPECT_FALSE(std::filesystem::exists(dir / "locked/new.png"));
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>());
}

// An immutable file is refused, whether it would be replaced (one link) or
// written in place (two).
TEST(SaveBitmap, ImmutableFileIsRefusedAndKept) {
    BitmapPtr photo = test::RedTopBlueBottom(16, 10);
    for (const bool twoLinks : {false, true}) {
        SCOPED_TRACE(twoLinks ? "two links" : "one link");
        TempDir dir;
        WriteOldPhoto(dir / "old.png", 0644);
        if (twoLinks) {
            // The second link has to be made before the flag is set, because an immutable file
            // cannot be given another name.
            ASSERT_EQ(link((dir / "old.png").c_str(), (dir / "twin.png").c_str()), 0);
        }
        const std::vector<std::uint8_t> original = test::ReadBytes(dir / "old.png");
        // The flag belongs to the inode, so with two links it covers both names.
        const Immutable frozen(dir / "old.png");
        if (!frozen.set()) {
            // Skipping returns from the whole test, so the two-link case is not tried either.
            GTEST_SKIP() << "this file system or process cannot make a file immutable";
        }
        Problem problem;
        EXPECT_FALSE(SaveBitmap(photo.get(), FIF_PNG, dir / "old.png", 0, problem));
        EXPECT_EQ(problem.reason, "Lumora is not allowed to write there.");
        EXPECT_EQ(test::ReadBytes(dir / "old.png"), original);
        EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>());
    }
}

// A "full disk": the file size limit is below the new photo's size, which is
// itself below the old file's. Writing in place would succeed up to the limit
// and leave a half-overwritten file.
TEST(SaveBitmap, DiskTooFullForThePhotoLeavesTheOldFileWhole) {
    // 16 KiB. The sizes have to be ordered limit < photo < old file: the noise holds 96 x 96 x 3 =
    // 27,648 bytes of pixels, and the old file has 65,536.
    constexpr rlim_t kLimit = 16 * 1024;
    BitmapPtr photo = Noise(96, 96);
    const std::vector<std::uint8_t> oldBytes = [] {
        std::vector<std::uint8_t> bytes(64 * 1024);
        unsigned seed = 7;
        for (auto& b : bytes)
            b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
        return bytes;
    }();
    {
        // Saves once without a limit to confirm that order on the real file size; if the encoder's
        // output changed enough to break it, the cases below would prove nothing.
        TempDir probe;
        Problem problem;
        ASSERT_TRUE(SaveBitmap(photo.get(), FIF_PNG, probe / "p.png", 0, problem)) << problem.reason;
        const auto size = std::filesystem::file_size(probe / "p.png");
        ASSERT_GT(size, kLimit);
        ASSERT_LT(size, oldBytes.size());
    }
    const auto limitFileSize = [] {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored, the write fails with an error instead, which is what the saver has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        // Lowers the hard limit too, which an unprivileged process cannot raise again. This must
        // therefore run only in the child.
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const struct {
        const char* what;
        // A second link makes the saver write in place, the case in which a failure halfway could
        // damage the old contents.
        bool exists, twoLinks;
    } cases[] = {
        {"a new file", false, false},
        {"a file replaced through a sibling", true, false},
        {"a file written in place", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.exists)
            test::WriteBytes(dir / "old.png", oldBytes);
        if (c.twoLinks) {
            ASSERT_EQ(link((dir / "old.png").c_str(), (dir / "twin.png").c_str()), 0);
        }
        const std::vector<Entry> before = Snapshot(dir.path());
        const ChildSave save = SaveInChild(photo.get(), dir / "old.png", limitFileSize);
        ASSERT_TRUE(save.finished);
        EXPECT_FALSE(save.saved);
        // The limit makes the write fail with a different error than a full disk would, yet the
        // same sentence is expected.
        EXPECT_EQ(save.reason, "The disk is full.");
        // Covers the bytes, the inode and the link count, and for a new file that no partial one
        // is left.
        EXPECT_TRUE(Snapshot(dir.path()) == before) << "the folder changed";
    }
}

// The photo is encoded before anything is written: a format that cannot be
// written leaves the old file and the folder alone.
TEST(SaveBitmap, EncodingFailureTouchesNothing) {
    TempDir dir;
    WriteOldPhoto(dir / "old.png", 0644);
    BitmapPtr photo = test::RedTopBlueBottom(16, 10);
    // Taken once before the loop, so the comparison at the end covers all three attempts together.
    const std::vector<Entry> before = Snapshot(dir.path());
    // The first is no format at all; FreeImage can read the other two but has no writer for them.
    for (const FREE_IMAGE_FORMAT format : {FIF_UNKNOWN, FIF_RAW, FIF_FAXG3}) {
        Problem problem;
        EXPECT_FALSE(SaveBitmap(photo.get(), format, dir / "old.png", 0, problem)) << format;
        EXPECT_EQ(problem.reason, "The photo could not be encoded in this format.") << format;
    }
    EXPECT_TRUE(Snapshot(dir.path()) == before) << "the folder changed";
}

// The flags reach the encoder: a low JPEG quality makes a smaller file.
TEST(SaveBitmap, PassesTheSaveFlagsToTheEncoder) {
    TempDir dir;
    // Noise is hard to compress, so the quality setting has a large effect on the file size.
    BitmapPtr photo = Noise(64, 64);
    Problem problem;
    ASSERT_TRUE(SaveBitmap(photo.get(), FIF_JPEG, dir / "low.jpg", 10, problem)) << problem.reason;
    // The flags combine a quality number with option bits; 4:4:4 keeps the colour channels at full
    // resolution, which makes the file larger still.
    ASSERT_TRUE(SaveBitmap(photo.get(), FIF_JPEG, dir / "high.jpg", 95 | JPEG_SUBSAMPLING_444, problem))
        << problem.reason;
    // Demands more than a factor of two, so small differences between encoders do not matter but
    // ignored flags, giving equal sizes, would fail.
    EXPECT_LT(std::filesystem::file_size(dir / "low.jpg") * 2, std::filesystem::file_size(dir / "high.jpg"));
}

} // namespace
} // namespace lumora
