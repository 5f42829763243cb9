// Files that are no photo in ways a user meets by accident: pipes, devices, sockets and folders
// with a photo's name, gigabytes of junk, a trace file that is a link, offsets in a file's page,
// and photos larger than the memory at hand. Each costs a message, never the photo on screen.
#include "DocFixture.h"
#include "TestSupport.h"
#include "imaging/MagickOps.h"
#include "imaging/PrintCrop.h"
#include "reading/ReadWaiter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;

void MakeFifo(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

void MakeSocket(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    close(s); // the socket file stays behind
}

// A file of `bytes` whose first 64 KiB are junk and the rest a hole: huge, but cheap to make.
void MakeHugeJunk(const std::string& path, std::uint64_t bytes) {
    std::vector<std::uint8_t> junk(64 << 10);
    std::uint32_t state = 12345;
    for (auto& b : junk)
        b = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
    test::WriteBytes(path, junk);
    ASSERT_EQ(truncate(path.c_str(), off_t(bytes)), 0);
}

class HostileFilesTest : public test::DocFixture {
protected:
    void SetUp() override {
        DocFixture::SetUp();
        photo = test::RedTopBlueBottom(32, 24);
        test::SaveFile(photo.get(), FIF_JPEG, dir / "a.jpg");
        test::SaveFile(test::SolidBitmap(40, 20, {20, 200, 20}).get(), FIF_JPEG, dir / "z.jpg");
    }
    BitmapPtr photo;
};

// Refused from the directory entry alone, before anything is opened: the photo on screen stays,
// the trace file still names it, and the message says what the name really is.
TEST_F(HostileFilesTest, SpecialFilesAreRefusedAtOnce) {
    MakeFifo(dir / "pipe.jpg");
    MakeSocket(dir / "socket.jpg");
    fs::create_symlink("/dev/zero", dir / "device.jpg");
    fs::create_directory(dir / "folder.jpg");
    const struct {
        const char* name;
        const char* is;
    } cases[] = {
        {"pipe.jpg", "a named pipe"},
        {"socket.jpg", "a socket"},
        {"device.jpg", "a device"},
        {"folder.jpg", "a folder"},
    };
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    FIBITMAP* shown = doc.Bitmap();
    test::HangGuard guard(30);
    for (const auto& c : cases) {
        sink.messages.clear();
        EXPECT_FALSE(doc.OnOpenDocument(dir / c.name)) << c.name;
        EXPECT_EQ(doc.Bitmap(), shown) << c.name;
        EXPECT_EQ(test::ReadText(dir / "test.data"), dir / "a.jpg\n") << c.name;
        ASSERT_EQ(sink.messages.size(), 1u) << c.name;
        EXPECT_EQ(sink.messages[0].text,
                  dir / c.name + " could not be opened.\n\nIt is " + c.is + ", not a photo file.");
    }
}

// Next Photo goes past pipes, devices and sockets among the folder's "*.jpg" without waiting.
TEST_F(HostileFilesTest, BrowsingSkipsSpecialEntriesAtOnce) {
    MakeFifo(dir / "b.jpg");
    fs::create_symlink("/dev/zero", dir / "c.jpg");
    MakeSocket(dir / "d.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    ASSERT_EQ(doc.FileCount(), 5);
    test::HangGuard guard(30);
    EXPECT_EQ(doc.Browse(true), CLumoraDoc::BrowseResult::Shown);
    EXPECT_EQ(doc.ImageInfo().filename, dir / "z.jpg");
    EXPECT_EQ(doc.Browse(false), CLumoraDoc::BrowseResult::Shown);
    EXPECT_EQ(doc.ImageInfo().filename, dir / "a.jpg");
    EXPECT_TRUE(sink.messages.empty());
}

// Gigabytes of junk named like a photo are turned away from their first bytes, by the open and
// by browsing alike: neither reads the file whole.
TEST_F(HostileFilesTest, HugeJunkIsRefusedFromItsHeader) {
    MakeHugeJunk(dir / "junk.jpg", 3ull << 30);
    fs::remove(dir / "z.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    test::HangGuard guard(60);
    EXPECT_TRUE(test::RunsWithoutReserving(256ull << 20,
                                           [&] { EXPECT_FALSE(doc.OnOpenDocument(dir / "junk.jpg")); }));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, dir / "junk.jpg" +
                                         " could not be read as a photo.\n\n"
                                         "The file is not a photo, or is in a format Lumora does not read.");
    EXPECT_TRUE(test::RunsWithoutReserving(
        256ull << 20, [&] { EXPECT_EQ(doc.Browse(true), CLumoraDoc::BrowseResult::NoneReadable); }));
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[1].text,
              "None of the other photos of this folder can be opened.\n\n" + sink.messages[0].text);
    EXPECT_EQ(doc.ImageInfo().filename, dir / "a.jpg");
}

// The trace file is written on every open, but never through a link, into a pipe, or into a
// file that has another name too.
TEST_F(HostileFilesTest, TheTraceFileIsNeverTurnedAgainstTheUser) {
    test::WriteText(dir / "precious.txt", "keep me\n");
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"symbolic link", [&] { fs::create_symlink(dir / "precious.txt", dir / "test.data"); }},
        {"dangling link", [&] { fs::create_symlink(dir / "created.txt", dir / "test.data"); }},
        {"hard link", [&] { fs::create_hard_link(dir / "precious.txt", dir / "test.data"); }},
        {"named pipe", [&] { MakeFifo(dir / "test.data"); }},
        {"another user's file, left for the photo's path",
         [&] {
             test::WriteText(dir / "test.data", "another user's\n");
             ASSERT_EQ(chown((dir / "test.data").c_str(), 4242, 4242), 0);
         }},
    };
    test::HangGuard guard(30);
    for (const auto& c : cases) {
        fs::remove(dir / "test.data");
        c.make();
        sink.messages.clear();
        EXPECT_TRUE(doc.OnOpenDocument(dir / "a.jpg")) << c.what;
        EXPECT_TRUE(doc.Bitmap()) << c.what;
        EXPECT_EQ(test::ReadText(dir / "precious.txt"), "keep me\n") << c.what;
        EXPECT_FALSE(fs::exists(dir / "created.txt")) << c.what;
        EXPECT_TRUE(sink.messages.empty()) << c.what;
        if (fs::is_regular_file(fs::symlink_status(dir / "test.data")) && fs::hard_link_count(dir / "test.data") == 1) {
            EXPECT_EQ(test::ReadText(dir / "test.data"), "another user's\n") << c.what;
        }
    }
    // Made anew, it is the user's alone; the user's own file is rewritten.
    fs::remove(dir / "test.data");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "z.jpg"));
    EXPECT_EQ(test::ReadText(dir / "test.data"), dir / "z.jpg\n");
    struct stat info {};
    ASSERT_EQ(stat((dir / "test.data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    EXPECT_EQ(test::ReadText(dir / "test.data"), dir / "a.jpg\n");
}

// A folder entry that failed to read, and has not changed since, is not read again in the same
// folder: not by Next after a read ahead found it damaged, not by a later browse, not ahead. Once
// it changes, it is read again.
TEST_F(HostileFilesTest, AFailedUnchangedFileIsNeverReadTwice) {
    // a.jpg and z.jpg are photos; m.jpg, between them, is junk.
    test::WriteText(dir / "m.jpg", "not a photo at all, only words");
    test::HangGuard guard(120);
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    ASSERT_TRUE(doc.PrepareImages());
    doc.ReadNeighbourAhead();
    ASSERT_EQ(doc.NeighbourReadAhead(), dir / "m.jpg");

    // Next: the read ahead's failure is m.jpg's answer; only z.jpg is read.
    std::uint64_t before = ReadsStarted();
    ASSERT_EQ(doc.Browse(true), CLumoraDoc::BrowseResult::Shown);
    EXPECT_EQ(doc.ImageInfo().filename, dir / "z.jpg");
    EXPECT_EQ(ReadsStarted() - before, 1u);

    // Back over it: skipped without a read.
    ASSERT_TRUE(doc.PrepareImages());
    before = ReadsStarted();
    ASSERT_EQ(doc.Browse(false), CLumoraDoc::BrowseResult::Shown);
    EXPECT_EQ(doc.ImageInfo().filename, dir / "a.jpg");
    EXPECT_EQ(ReadsStarted() - before, 1u) << "only a.jpg";

    // Going back from a.jpg wraps to z.jpg, whose neighbour backwards is m.jpg: not read ahead.
    ASSERT_TRUE(doc.PrepareImages());
    ASSERT_EQ(doc.Browse(false), CLumoraDoc::BrowseResult::Shown);
    EXPECT_EQ(doc.ImageInfo().filename, dir / "z.jpg");
    ASSERT_TRUE(doc.PrepareImages());
    before = ReadsStarted();
    doc.ReadNeighbourAhead();
    EXPECT_EQ(doc.NeighbourReadAhead(), "");
    EXPECT_EQ(ReadsStarted(), before);

    // Changed, it is read again (and is a photo now).
    test::SaveFile(test::SolidBitmap(30, 30, {10, 10, 220}).get(), FIF_JPEG, dir / "m.jpg");
    ASSERT_EQ(doc.Browse(false), CLumoraDoc::BrowseResult::Shown);
    EXPECT_EQ(doc.ImageInfo().filename, dir / "m.jpg");
    EXPECT_TRUE(sink.messages.empty());
}

// Writes a MagickCore image with a page offset, as cameras and tools leave it in PNG (oFFs), TIFF
// (X/Y position) and GIF (frame offset).
void WriteWithOffset(const std::string& path, const char* format) {
    ImagePtr image = test::MakeImage(60, 40, [](int x, int y) { return test::Rgb{x * 4, y * 6, 128}; });
    image->page = RectangleInfo{200, 150, 37, 11};
    ImageInfo* info = AcquireImageInfo();
    const std::string target = std::string(format) + ":" + path;
    target.copy(image->filename, target.size());
    image->filename[target.size()] = '\0';
    ASSERT_EQ(WriteImage(info, image.get()), MagickTrue) << path;
    DestroyImageInfo(info);
}

// The working image has no page offset, whatever the file held, so a crop takes exactly the
// pixels the user boxed.
TEST_F(HostileFilesTest, APageOffsetNeverShiftsACrop) {
    for (const char* format : {"PNG", "TIFF", "GIF"}) {
        const std::string path = dir / (std::string("offset.") + format);
        WriteWithOffset(path, format);
        ASSERT_TRUE(doc.OnOpenDocument(path)) << format;
        ASSERT_TRUE(doc.PrepareImages()) << format;
        const Image* image = doc.WorkingImage();
        EXPECT_EQ(image->page.x, 0) << format;
        EXPECT_EQ(image->page.y, 0) << format;
        Problem problem;
        ImagePtr crop = ops::Crop(image, RectangleInfo{20, 10, 15, 8}, problem);
        ASSERT_TRUE(crop) << format << ": " << problem.reason;
        EXPECT_EQ(crop->columns, 20u) << format;
        EXPECT_EQ(crop->rows, 10u) << format;
        EXPECT_EQ(test::ImagePixel(crop.get(), 0, 0), test::ImagePixel(image, 15, 8)) << format;
        ImagePtr print = CropForPrint(image, 15, 8, 30, 20, false, problem);
        ASSERT_TRUE(print) << format << ": " << problem.reason;
        EXPECT_EQ(test::ImagePixel(print.get(), 0, 1), test::ImagePixel(image, 15, 8)) << format;
        // And the crop itself carries no offset into the next one.
        EXPECT_EQ(crop->page.x, 0) << format;
    }
    EXPECT_TRUE(sink.messages.empty());
}

// A photo larger than the memory at hand is a message, whether the program or its reader runs
// out: the open keeps the photo on screen, and browsing to it names it. Nothing escapes as an
// exception.
TEST_F(HostileFilesTest, OutOfMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any cap allows";
#else
    // 10,000 x 10,000 at 24 bits: within the size limits, 300 MB of pixels.
    test::WriteBytes(dir / "big.jpg", test::BmpHeaderClaiming(10000, 10000));
    ASSERT_EQ(truncate((dir / "big.jpg").c_str(), 54 + 300'000'000), 0);
    fs::remove(dir / "z.jpg");
    const int rc = test::RunInChild(
        [&] {
            // The reader kept ready was started before the cap (as the view has it started once the
            // photo is on screen): it decodes, the program cannot hold it.
            if (!doc.OnOpenDocument(dir / "a.jpg") || !doc.Bitmap())
                return false;
            WarmUpReader();
            test::CapAddressSpace(120ull << 20);
            FIBITMAP* shown = doc.Bitmap();
            const bool refused = !doc.OnOpenDocument(dir / "big.jpg") && doc.Bitmap() == shown;
            const bool skipped =
                doc.Browse(true) == CLumoraDoc::BrowseResult::NoneReadable && doc.Bitmap() == shown;
            const std::string expected =
                dir / "big.jpg" + " could not be opened.\n\nThere is not enough memory";
            // The reader started after the cap shares it, and says so.
            const std::string browsing = "None of the other photos of this folder can be opened.\n\n" +
                                         dir / "big.jpg" +
                                         " could not be opened.\n\nIt needs more memory than Lumora gives the "
                                         "reading of one photo (";
            const bool told = sink.messages.size() == 2 && sink.messages[0].text.rfind(expected, 0) == 0 &&
                              sink.messages[1].text.rfind(browsing, 0) == 0;
            if (!(refused && skipped && told))
                for (const test::Message& m : sink.messages)
                    std::fprintf(stderr, "refused %d skipped %d told %d: %s\n", refused, skipped, told,
                                 m.text.c_str());
            return refused && skipped && told;
        },
        60);
    EXPECT_EQ(rc, 0);
#endif
}

} // namespace
} // namespace lumora
