// Reading through the reader process: what comes back is what an in-process read gives, every
// way a reader can end is a problem (and the next read works), the reader is confined before it
// sees a file, and the program trusts nothing in the memory file it is handed.
#include "TestSupport.h"
#include "decoding/PhotoDecoder.h"
#include "decoding/WorkingImage.h"
#include "protocol/BitmapMessage.h"
#include "protocol/BytesMessage.h"
#include "protocol/ReaderProtocol.h"
#include "reading/PhotoReader.h"
#include "reading/ReaderProcess.h"
#include "reading/ReadingService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumora {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

DecodeResult ReadBitmapFile(const std::string& path) {
    Problem opened;
    FilePtr file = OpenPhotoFile(path, opened);
    EXPECT_TRUE(file) << path;
    return ReadDisplayBitmap(std::move(file), path);
}

std::vector<std::uint8_t> Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + size);
}

// Every tag of every metadata model, as "model key = value bytes".
std::vector<std::string> Tags(FIBITMAP* bitmap) {
    std::vector<std::string> tags;
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        if (FreeImage_GetMetadataCount(FREE_IMAGE_MDMODEL(model), bitmap) == 0)
            continue; // FreeImage's search of an emptied model hands out a stale tag
        FITAG* tag = nullptr;
        FIMETADATA* found = FreeImage_FindFirstMetadata(FREE_IMAGE_MDMODEL(model), bitmap, &tag);
        if (!found)
            continue;
        do {
            const auto* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
            tags.push_back(std::to_string(model) + " " + FreeImage_GetTagKey(tag) + " " +
                           std::to_string(FreeImage_GetTagType(tag)) + " = " +
                           std::string(value ? value : "", value ? FreeImage_GetTagLength(tag) : 0));
        } while (FreeImage_FindNextMetadata(found, &tag));
        FreeImage_FindCloseMetadata(found);
    }
    return tags;
}

void ExpectSameBitmap(FIBITMAP* a, FIBITMAP* b, const std::string& name) {
    ASSERT_TRUE(a && b) << name;
    EXPECT_EQ(FreeImage_GetImageType(a), FreeImage_GetImageType(b)) << name;
    ASSERT_EQ(FreeImage_GetWidth(a), FreeImage_GetWidth(b)) << name;
    ASSERT_EQ(FreeImage_GetHeight(a), FreeImage_GetHeight(b)) << name;
    ASSERT_EQ(FreeImage_GetBPP(a), FreeImage_GetBPP(b)) << name;
    ASSERT_EQ(FreeImage_GetPitch(a), FreeImage_GetPitch(b)) << name;
    EXPECT_EQ(FreeImage_GetRedMask(a), FreeImage_GetRedMask(b)) << name;
    EXPECT_EQ(FreeImage_GetGreenMask(a), FreeImage_GetGreenMask(b)) << name;
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(a), FreeImage_GetDotsPerMeterX(b)) << name;
    EXPECT_EQ(FreeImage_GetColorsUsed(a), FreeImage_GetColorsUsed(b)) << name;
    if (FreeImage_GetPalette(a)) {
        EXPECT_EQ(Bytes(FreeImage_GetPalette(a), FreeImage_GetColorsUsed(a) * 4),
                  Bytes(FreeImage_GetPalette(b), FreeImage_GetColorsUsed(b) * 4))
            << name;
    }
    EXPECT_EQ(FreeImage_IsTransparent(a), FreeImage_IsTransparent(b)) << name;
    EXPECT_EQ(Bytes(FreeImage_GetTransparencyTable(a), FreeImage_GetTransparencyCount(a)),
              Bytes(FreeImage_GetTransparencyTable(b), FreeImage_GetTransparencyCount(b)))
        << name;
    RGBQUAD ba{}, bb{};
    EXPECT_EQ(FreeImage_GetBackgroundColor(a, &ba), FreeImage_GetBackgroundColor(b, &bb)) << name;
    EXPECT_EQ(std::memcmp(&ba, &bb, sizeof ba), 0) << name;
    const FIICCPROFILE* ia = FreeImage_GetICCProfile(a);
    const FIICCPROFILE* ib = FreeImage_GetICCProfile(b);
    EXPECT_EQ(Bytes(ia->data, ia->data ? ia->size : 0), Bytes(ib->data, ib->data ? ib->size : 0)) << name;
    EXPECT_EQ(Tags(a), Tags(b)) << name;
    FIBITMAP* ta = FreeImage_GetThumbnail(a);
    FIBITMAP* tb = FreeImage_GetThumbnail(b);
    ASSERT_EQ(ta == nullptr, tb == nullptr) << name;
    if (ta)
        ExpectSameBitmap(ta, tb, name + " (thumbnail)");
    const std::size_t bytes = std::size_t(FreeImage_GetPitch(a)) * FreeImage_GetHeight(a);
    EXPECT_EQ(std::memcmp(FreeImage_GetBits(a), FreeImage_GetBits(b), bytes), 0) << name << ": pixels";
}

// The display bitmap comes back exactly as FreeImage decodes it in this process: type, depth,
// masks, palette, transparency, background, colour profile, every metadata tag, thumbnail, pixels.
TEST(Reader, DisplayBitmapIsTheInProcessDecode) {
    TempDir dir;
    BitmapPtr colour = test::MakeBitmap(37, 23, [](int x, int y) {
        return test::Rgb{x * 6, y * 11, (x ^ y) * 7};
    });
    BitmapPtr palette(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    BYTE alpha[256];
    for (int i = 0; i < 256; ++i)
        alpha[i] = BYTE(255 - i);
    FreeImage_SetTransparencyTable(palette.get(), alpha, 200);
    RGBQUAD background{10, 20, 30, 0};
    FreeImage_SetBackgroundColor(palette.get(), &background);
    BitmapPtr mono(FreeImage_Threshold(colour.get(), 90));
    BitmapPtr four(FreeImage_ConvertTo4Bits(colour.get()));
    BitmapPtr r565(FreeImage_ConvertTo16Bits565(colour.get()));
    BitmapPtr rgba(FreeImage_ConvertTo32Bits(colour.get()));
    BitmapPtr grey16(
        FreeImage_ConvertToType(BitmapPtr(FreeImage_ConvertToGreyscale(colour.get())).get(), FIT_UINT16));
    BitmapPtr rgb16(FreeImage_ConvertToType(colour.get(), FIT_RGB16));
    BitmapPtr rgbf(FreeImage_ConvertToType(colour.get(), FIT_RGBF));
    BitmapPtr withProfile(FreeImage_Clone(colour.get()));
    std::vector<std::uint8_t> profile(3000);
    for (std::size_t i = 0; i < profile.size(); ++i)
        profile[i] = std::uint8_t(i * 7);
    FreeImage_CreateICCProfile(withProfile.get(), profile.data(), long(profile.size()));
    FreeImage_SetDotsPerMeterX(withProfile.get(), 11811);
    FreeImage_SetDotsPerMeterY(withProfile.get(), 11811);
    const struct {
        const char* name;
        FIBITMAP* bitmap;
        FREE_IMAGE_FORMAT format;
    } cases[] = {
        {"palette.png", palette.get(), FIF_PNG},
        {"mono.bmp", mono.get(), FIF_BMP},
        {"four.bmp", four.get(), FIF_BMP},
        {"565.bmp", r565.get(), FIF_BMP},
        {"rgba.png", rgba.get(), FIF_PNG},
        {"grey16.png", grey16.get(), FIF_PNG},
        {"rgb16.tif", rgb16.get(), FIF_TIFF},
        {"rgbf.pfm", rgbf.get(), FIF_PFM},
        {"profile.tif", withProfile.get(), FIF_TIFF},
        {"palette.gif", palette.get(), FIF_GIF},
    };
    for (const auto& c : cases) {
        test::SaveFile(c.bitmap, c.format, dir / c.name);
        const DecodeResult here = DecodePhoto(dir / c.name);
        const DecodeResult there = ReadBitmapFile(dir / c.name);
        ASSERT_TRUE(there.ok()) << c.name << ": " << there.problem().reason;
        EXPECT_EQ(there->format, here->format) << c.name;
        ExpectSameBitmap(here->bitmap.get(), there->bitmap.get(), c.name);
    }
    // A camera's JPEG: Exif with a thumbnail, turned upright, its encoding estimated.
    test::WriteJpegWithExif(dir / "camera.jpg", colour.get(), test::ExifBlock(6, true, 37, 23, false));
    const DecodeResult here = DecodePhoto(dir / "camera.jpg");
    const DecodeResult there = ReadBitmapFile(dir / "camera.jpg");
    ASSERT_TRUE(there.ok()) << there.problem().reason;
    EXPECT_EQ(FreeImage_GetWidth(there->bitmap.get()), 23u) << "turned upright";
    EXPECT_EQ(there->jpeg.quality, here->jpeg.quality);
    EXPECT_EQ(there->jpeg.subsampling, here->jpeg.subsampling);
    EXPECT_FALSE(Tags(there->bitmap.get()).empty());
    ExpectSameBitmap(here->bitmap.get(), there->bitmap.get(), "camera.jpg");
    // The handed-over pixels are the document's to draw into, and a clone is a copy of its own.
    BitmapPtr clone(FreeImage_Clone(there->bitmap.get()));
    std::memset(FreeImage_GetBits(there->bitmap.get()), 0x5A, FreeImage_GetPitch(there->bitmap.get()));
    EXPECT_NE(FreeImage_GetBits(clone.get())[0], 0x5A);
}

// The working image comes back as MagickCore reads it here: size, depth, colourspace, matte and
// every pixel; a camera's JPEG upright, a CMYK one in RGB.
TEST(Reader, WorkingImageIsTheInProcessRead) {
    TempDir dir;
    BitmapPtr colour = test::MakeBitmap(41, 29, [](int x, int y) {
        return test::Rgb{x * 6, y * 8, (x + y) * 3};
    });
    BitmapPtr rgba(FreeImage_ConvertTo32Bits(colour.get()));
    BitmapPtr rgb16(FreeImage_ConvertToType(colour.get(), FIT_RGB16));
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    test::SaveFile(rgba.get(), FIF_PNG, dir / "rgba.png");
    test::SaveFile(rgb16.get(), FIF_TIFF, dir / "rgb16.tif");
    test::SaveFile(grey.get(), FIF_PNG, dir / "grey.png");
    test::WriteJpegWithExif(dir / "camera.jpg", colour.get(), test::ExifBlock(8, false, 41, 29, true));
    for (const char* name : {"rgba.png", "rgb16.tif", "grey.png", "camera.jpg"}) {
        const ReadImageResult here = ReadWorkingImage(dir / name);
        const ReadImageResult there = ReadWorkingImageOf(dir / name);
        ASSERT_TRUE(there.ok()) << name << ": " << there.problem().reason;
        const Image* a = here->image.get();
        const Image* b = there->image.get();
        ASSERT_EQ(b->columns, a->columns) << name;
        ASSERT_EQ(b->rows, a->rows) << name;
        EXPECT_EQ(b->depth, a->depth) << name;
        EXPECT_EQ(b->colorspace, a->colorspace) << name;
        EXPECT_EQ(b->matte, a->matte) << name;
        EXPECT_EQ(b->orientation, a->orientation) << name;
        EXPECT_EQ(b->page.x, 0) << name;
        ExceptionInfo* error = AcquireExceptionInfo();
        const PixelPacket* pa = GetVirtualPixels(a, 0, 0, a->columns, a->rows, error);
        const std::vector<PixelPacket> copy(pa, pa + a->columns * a->rows);
        const PixelPacket* pb = GetVirtualPixels(b, 0, 0, b->columns, b->rows, error);
        DestroyExceptionInfo(error);
        EXPECT_EQ(std::memcmp(copy.data(), pb, copy.size() * sizeof(PixelPacket)), 0) << name << ": pixels";
    }
}

// Reader processes that are children of this one.
std::vector<pid_t> Readers() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(lumora-reader)") == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            state != 'Z')
            found.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return found;
}

// A waiter that acts on the reader it waits for.
struct ActingWaiter : ReadWaiter {
    enum class Act { Nothing, KillReader, Cancel } act = Act::Nothing;
    int begun = 0, ended = 0;
    void Wait(const std::function<bool()>& done, std::atomic<bool>& cancel, const std::function<int()>&) override {
        ++begun;
        while (!done()) {
            if (act == Act::KillReader)
                for (pid_t pid : Readers())
                    kill(pid, SIGKILL);
            if (act == Act::Cancel)
                cancel = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ++ended;
    }
    void Wake() override {}
};

// Every way a reader ends without an answer is a problem of its own kind, for either job; the
// waiter sees the wait begin and end; and the next read works as if nothing had happened.
TEST(Reader, EveryEndOfAReaderIsAProblem) {
    TempDir dir;
    // 64 MP of one colour: a small file that takes a while to decode.
    BitmapPtr big(FreeImage_Allocate(8000, 8000, 24));
    test::SaveFile(big.get(), FIF_PNG, dir / "slow.png");
    test::SaveFile(test::SolidBitmap(30, 20, {200, 30, 30}).get(), FIF_PNG, dir / "small.png");
    const auto deadline = ReadDeadline();
    test::HangGuard guard(120);
    ActingWaiter waiter;
    SetReadWaiter(&waiter);
    const struct {
        ActingWaiter::Act act;
        std::chrono::milliseconds deadline;
        ProblemKind kind;
    } cases[] = {
        {ActingWaiter::Act::Nothing, 30ms, ProblemKind::TooSlow},
        {ActingWaiter::Act::KillReader, 30s, ProblemKind::DecoderStopped},
        {ActingWaiter::Act::Cancel, 30s, ProblemKind::Cancelled},
    };
    for (const auto& c : cases) {
        waiter.act = c.act;
        waiter.begun = waiter.ended = 0;
        SetReadDeadline(c.deadline);
        const DecodeResult bitmap = ReadBitmapFile(dir / "slow.png");
        EXPECT_EQ(bitmap.problem().kind, c.kind) << int(c.act) << ": " << bitmap.problem().reason;
        EXPECT_FALSE(bitmap.ok());
        EXPECT_EQ(bitmap.problem().path, dir / "slow.png");
        const ReadImageResult image = ReadWorkingImageOf(dir / "slow.png");
        EXPECT_EQ(image.problem().kind, c.kind) << int(c.act) << ": " << image.problem().reason;
        EXPECT_FALSE(image.ok());
        EXPECT_EQ(waiter.begun, 2);
        EXPECT_EQ(waiter.ended, 2);
        waiter.act = ActingWaiter::Act::Nothing;
        SetReadDeadline(30s);
        EXPECT_TRUE(ReadBitmapFile(dir / "small.png").ok()) << "the next read works";
    }
    SetReadWaiter(nullptr);
    SetReadDeadline(deadline);
    // None is left behind: the one running now is the reader kept ready (those ended are reaped
    // as they go, which a busy machine may take a while to show).
    for (int i = 0; i < 600 && Readers().size() > 1; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_LE(Readers().size(), 1u);
}

// A service installed by its scope is the one reads go through, not the default; when it goes,
// the readers it kept are ended and reaped, and the default is current again.
TEST(ReadingService, AnInstalledServiceServesTheReadsAndReapsItsReadersWhenItGoes) {
    TempDir dir;
    test::SaveFile(test::SolidBitmap(30, 20, {200, 30, 30}).get(), FIF_PNG, dir / "small.png");
    test::HangGuard guard(120);
    ReadingService& fallback = ReadingService::Current();
    const std::uint64_t fallbackReads = fallback.ReadsStarted();
    const std::vector<pid_t> before = Readers(); // the default's, left by earlier reads
    std::vector<pid_t> its;
    const auto noteNew = [&] {
        for (pid_t pid : Readers())
            if (std::find(before.begin(), before.end(), pid) == before.end() &&
                std::find(its.begin(), its.end(), pid) == its.end())
                its.push_back(pid);
    };
    {
        ReadingService service;
        const ReadingService::Scope installed(service);
        EXPECT_EQ(&ReadingService::Current(), &service);
        ASSERT_TRUE(WaitForReadyReaders(60s));
        noteNew();
        ASSERT_EQ(its.size(), 2u) << "the two kept ready are this service's";
        EXPECT_TRUE(ReadBitmapFile(dir / "small.png").ok());
        noteNew();
        EXPECT_EQ(service.ReadsStarted(), 1u);
        EXPECT_EQ(ReadsStarted(), 1u);
    }
    EXPECT_EQ(&ReadingService::Current(), &fallback);
    EXPECT_EQ(fallback.ReadsStarted(), fallbackReads) << "a read went to the default";
    for (pid_t pid : its) {
        // Reaped already: no longer a child of this process at all.
        errno = 0;
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reader " << pid << " outlived its service";
        EXPECT_EQ(errno, ECHILD) << "reader " << pid;
    }
}

std::string StatusLine(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// The time a read may take follows the work: a file whose header check loops (FreeImage's EXR
// loader on eight bytes) is ended once the header bound has passed, not at the overall deadline;
// a large photo whose header claims many pixels gets the time it needs.
TEST(Reader, ADamagedFileCostsSecondsNotTheWholeDeadline) {
    TempDir dir;
    const std::uint8_t exr[] = {0x76, 0x2F, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00};
    test::WriteBytes(dir / "loop.exr", std::vector<std::uint8_t>(exr, exr + sizeof exr));
    BitmapPtr big(FreeImage_Allocate(8000, 6000, 24)); // 48 MP: a slow decode, and a long bound
    test::SaveFile(big.get(), FIF_PNG, dir / "big.png");
    ASSERT_GE(ReadDeadline(), 60s) << "the overall deadline is a last resort";
    test::HangGuard guard(120);
    for (int job = 0; job < 2; ++job) {
        SCOPED_TRACE(job == 0 ? "display bitmap" : "working image");
        const auto start = std::chrono::steady_clock::now();
        const Problem looped = job == 0 ? ReadBitmapFile(dir / "loop.exr").problem()
                                        : ReadWorkingImageOf(dir / "loop.exr").problem();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(looped.kind == ProblemKind::TooSlow || looped.kind == ProblemKind::Damaged ||
                    looped.kind == ProblemKind::NotAPhoto)
            << looped.reason;
        EXPECT_LT(took, 15s) << "the loop was left to run to the overall deadline";
        const bool read = job == 0 ? ReadBitmapFile(dir / "big.png").ok()
                                   : ReadWorkingImageOf(dir / "big.png").ok();
        EXPECT_TRUE(read) << "a large photo's read was cut short";
    }
}

// The reader an open used is replaced once the photo is on screen, by the program's call, so that
// its start does not share the cores with the photo's copy and first paint; after a failed open,
// at once. Two are kept ready; this small JPEG (no first look) takes one.
TEST(Reader, AnOpensReaderIsReplacedOnceThePhotoIsShownOrAtOnceWhenItFailed) {
    TempDir dir;
    test::SaveFile(test::SolidBitmap(64, 48, {20, 120, 220}).get(), FIF_JPEG, dir / "photo.jpg");
    test::WriteBytes(dir / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x01, 0x02});
    test::HangGuard guard(180);
    // Waits, within a bound, until the readers kept ready are `count`, none of them in `gone`.
    const auto settleAt = [](std::size_t count, const std::vector<pid_t>& gone) {
        for (int i = 0; i < 1200; ++i) {
            const std::vector<pid_t> now = Readers();
            if (now.size() == count &&
                std::none_of(now.begin(), now.end(), [&](pid_t p) { return std::find(gone.begin(), gone.end(), p) != gone.end(); }))
                return now;
            std::this_thread::sleep_for(50ms);
        }
        return std::vector<pid_t>{};
    };
    DiscardWarmReader();
    WarmUpReader();
    std::vector<pid_t> ready = settleAt(2, {});
    ASSERT_EQ(ready.size(), 2u);
    ASSERT_TRUE(ReadBitmapFile(dir / "photo.jpg").ok());
    const std::vector<pid_t> left = settleAt(1, {});
    EXPECT_EQ(left.size(), 1u) << "the reader used was not replaced during the open";
    WarmUpReader(); // what the view does once the photo is on screen
    ready = settleAt(2, {});
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_FALSE(ReadBitmapFile(dir / "broken.jpg").ok());
    // The one that read the broken file is gone, and a new one stands in its place.
    std::vector<pid_t> after;
    for (int i = 0; i < 1200 && after.size() != 2; ++i) {
        after = Readers();
        const auto kept = std::count_if(after.begin(), after.end(), [&](pid_t p) {
            return std::find(ready.begin(), ready.end(), p) != ready.end();
        });
        if (after.size() != 2 || kept != 1)
            after.clear(), std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(after.size(), 2u) << "a failed open's reader is replaced at once";
}

// Before a reader is handed a file it has no core files, an address-space and a processor-time
// limit, a seccomp filter, and no descriptor of the program's but its socket.
TEST(Reader, AReaderIsConfinedBeforeItSeesAFile) {
    DiscardWarmReader();
    // Each has said it is ready: it says so once its set-up, the last descriptor closed, is done.
    ASSERT_TRUE(WaitForReadyReaders(60s));
    const std::vector<pid_t> readers = Readers();
    ASSERT_EQ(readers.size(), 2u) << "two kept ready: the photo and a first look at it";
    for (const pid_t pid : readers) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (StatusLine(pid, "Seccomp").find('2') == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_NE(StatusLine(pid, "Seccomp").find('2'), std::string::npos) << "filter mode";
        std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
        std::string text((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Max core file size        0"), std::string::npos) << text;
        EXPECT_NE(text.find("Max cpu time              60"), std::string::npos) << text;
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(text.find("Max address space         unlimited"), std::string::npos) << text;
#endif
        std::vector<int> fds;
        DIR* fdDir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
        while (dirent* entry = fdDir ? readdir(fdDir) : nullptr)
            if (entry->d_name[0] != '.')
                fds.push_back(std::atoi(entry->d_name));
        if (fdDir)
            closedir(fdDir);
        for (int fd : fds)
            EXPECT_LE(fd, 3) << "descriptor " << fd << " reached the reader";
    }
}

// A memory file as the reader writes it, then changed: the program rejects each change as a
// malformed answer, before it trusts a size or a count.
// A copy of these bytes as a memory file, sealed as a reader seals its answer (or not); -1 on failure.
int SealedCopy(const std::vector<std::uint8_t>& bytes, bool seal = true) {
    const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
        (seal && fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// The bytes of a memory file, read without moving its position.
std::vector<std::uint8_t> ContentsOf(int fd) {
    std::vector<std::uint8_t> bytes(std::size_t(lseek(fd, 0, SEEK_END)));
    if (pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
        bytes.clear();
    return bytes;
}

// The bytes with a number of this type written over them at `at`.
template <typename T>
std::vector<std::uint8_t> Put(std::vector<std::uint8_t> bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
}

TEST(WireFormat, TheProgramTrustsNothingInTheAnswer) {
    BitmapPtr bitmap = test::MakeBitmap(10, 6, [](int x, int y) { return test::Rgb{x * 20, y * 30, 7}; });
    Problem problem;
    const int sealed = wire::WriteBitmap(bitmap.get(), problem);
    ASSERT_GE(sealed, 0);
    const std::vector<std::uint8_t> bytes = ContentsOf(sealed);
    ASSERT_FALSE(bytes.empty());
    {
        BitmapPtr back = wire::ReadBitmap(sealed, problem);
        ASSERT_TRUE(back) << problem.reason;
        EXPECT_EQ(test::BitmapPixel(back.get(), 9, 5), test::BitmapPixel(bitmap.get(), 9, 5));
    }
    close(sealed);
    const auto put32 = [](std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
        return Put(std::move(b), at, v);
    };
    // The description starts at byte 16: type, width, height, bits per pixel, pitch.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool seal;
    } cases[] = {
        {"not sealed", bytes, false},
        {"another magic", put32(bytes, 0, 0x12345678), true},
        {"a description longer than the file", put32(bytes, 8, 0x7FFFFFF0), true},
        {"beyond the size limits", put32(put32(bytes, 20, 20000), 24, 20000), true},
        {"a pitch of its own", put32(bytes, 32, 44), true},
        {"no such depth", put32(bytes, 28, 23), true},
        {"pixels past the end", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 20), true},
        {"a palette count past the description", put32(bytes, 56, 0x7FFFFFFF), true},
        // FreeImage gives these types 128 and 96 bits: declared at 64, each row would run past
        // the pitch the program allocates.
        {"complex pixels at 64 bits", put32(put32(put32(bytes, 16, FIT_COMPLEX), 28, 64), 32, 80), true},
        {"RGBF pixels at 64 bits", put32(put32(put32(bytes, 16, FIT_RGBF), 28, 64), 32, 80), true},
        {"no pixel type at all (found by the fuzzer)", put32(bytes, 16, 524289), true},
    };
    for (const auto& c : cases) {
        const int fd = SealedCopy(c.bytes, c.seal);
        ASSERT_GE(fd, 0) << c.what;
        Problem rejected;
        EXPECT_FALSE(wire::ReadBitmap(fd, rejected)) << c.what;
        EXPECT_EQ(rejected.kind, ProblemKind::DecoderStopped) << c.what;
        close(fd);
    }
    // The same bytes in a file that is no memory file: it has no seals to check at all.
    {
        char name[] = "/tmp/lumora-answer-XXXXXX";
        const int plain = mkstemp(name);
        ASSERT_GE(plain, 0);
        unlink(name);
        ASSERT_EQ(write(plain, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        Problem rejected;
        EXPECT_FALSE(wire::ReadBitmap(plain, rejected)) << "a plain file";
        EXPECT_EQ(rejected.kind, ProblemKind::DecoderStopped);
        close(plain);
    }
}

// An encoded file handed back for a save: its byte count is checked against the memory file and
// against what the caller expects.
TEST(WireFormat, AnEncodedFileIsTakenOnlyWhenItsBytesAreThere) {
    const std::vector<std::uint8_t> file = {0xFF, 0xD8, 0xFF, 0xD9, 1, 2, 3};
    Problem problem;
    const int sealed = wire::WriteBytes(file.data(), file.size(), problem);
    ASSERT_GE(sealed, 0) << problem.reason;
    const std::vector<std::uint8_t> bytes = ContentsOf(sealed);
    ASSERT_FALSE(bytes.empty());
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(wire::ReadBytes(sealed, back, problem, {}, file.size())) << problem.reason;
    EXPECT_EQ(back, file);
    close(sealed);
    const auto put64 = [](std::vector<std::uint8_t> b, std::size_t at, std::uint64_t v) {
        return Put(std::move(b), at, v);
    };
    // [magic][description size][byte count] ... the bytes at the page-aligned offset.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool seal;
        std::uint64_t most = wire::kMaxEncodedBytes; // what the caller expects at most
    } cases[] = {
        {"not sealed", bytes, false},
        {"more than the caller expects", bytes, true, file.size() - 1},
        {"another magic", put64(bytes, 0, 0x4C554D42), true},
        {"more bytes than the file holds", put64(bytes, 16, file.size() + 1), true},
        {"a count past any file", put64(bytes, 16, ~0ull), true},
        {"a description of another size", put64(bytes, 8, 16), true},
        {"cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1), true},
    };
    for (const auto& c : cases) {
        const int fd = SealedCopy(c.bytes, c.seal);
        ASSERT_GE(fd, 0) << c.what;
        Problem rejected;
        std::vector<std::uint8_t> none;
        EXPECT_FALSE(wire::ReadBytes(fd, none, rejected, {}, c.most)) << c.what;
        EXPECT_EQ(rejected.kind, ProblemKind::DecoderStopped) << c.what;
        EXPECT_TRUE(none.empty()) << c.what;
        close(fd);
    }
}

// A stand-in reader answers as a taken-over one might: the program refuses each answer with a
// message, well within the read's time, and goes on reading with the real reader afterwards. A
// save's answer must be a file of the kind asked for.
TEST(WireFormat, AHostileReaderCannotHurtTheProgram) {
    TempDir dir;
    test::SaveFile(test::SolidBitmap(30, 20, {200, 30, 30}).get(), FIF_PNG, dir / "photo.png");
    const char* real = std::getenv("LUMORA_READER");
    const std::string restore = real ? real : "";
    setenv("LUMORA_READER", LUMORA_STANDIN_PATH, 1);
    test::HangGuard guard(120);
    for (const char* answer :
         {"photo-fd", "complex64", "comment-bytes", "thumbnail-lie", "sparse-200mp", "other-version"}) {
        SCOPED_TRACE(answer);
        setenv("LUMORA_STANDIN", answer, 1);
        DiscardWarmReader();
        const auto start = std::chrono::steady_clock::now();
        const DecodeResult read = ReadBitmapFile(dir / "photo.png");
        const auto took = std::chrono::steady_clock::now() - start;
        // A photo of 196 MP of holes is within the limits, and may be taken if it is copied in
        // time; every other answer is refused.
        if (std::string(answer) != "sparse-200mp") {
            EXPECT_FALSE(read.ok());
            EXPECT_TRUE(read.problem().kind == ProblemKind::DecoderStopped ||
                        read.problem().kind == ProblemKind::TooSlow)
                << read.problem().reason;
        }
        // A good bitmap, but from a reader of another build: refused as such.
        if (std::string(answer) == "other-version") {
            EXPECT_NE(read.problem().detail.find("version " + std::to_string(reader::kProtocolVersion + 1)), std::string::npos)
                << read.problem().detail;
        }
        EXPECT_LT(took, 10s) << "the answer's rebuilding ran past the read's time";
    }
    // A save's answer that is no file of the kind asked for is refused: nothing of it is written.
    setenv("LUMORA_STANDIN", "not-a-photo", 1);
    test::SaveFile(test::SolidBitmap(32, 16, {9, 9, 9}).get(), FIF_JPEG, dir / "photo.jpg");
    for (const std::vector<std::uint8_t>& encoded :
         {test::ReadBytes(dir / "photo.jpg"), test::ReadBytes(dir / "photo.png")}) {
        DiscardWarmReader();
        const EncodedResult carried = CarryMetadataInto(dir / "photo.jpg", encoded, 32, 16);
        EXPECT_EQ(carried.problem().kind, ProblemKind::DecoderStopped) << carried.problem().reason;
        EXPECT_FALSE(carried.ok()); // no bytes to write
    }
    DiscardWarmReader();
    const EncodedResult turned = TurnJpegLosslessly(dir / "photo.jpg", Turn::Right, 32, 16);
    EXPECT_EQ(turned.problem().kind, ProblemKind::DecoderStopped) << turned.problem().reason;
    EXPECT_FALSE(turned.ok()); // no bytes to write
    unsetenv("LUMORA_STANDIN");
    if (restore.empty())
        unsetenv("LUMORA_READER");
    else
        setenv("LUMORA_READER", restore.c_str(), 1);
    DiscardWarmReader();
    EXPECT_TRUE(ReadBitmapFile(dir / "photo.png").ok()) << "the real reader reads again";
}

// A program of another build is refused too: a real reader handed a request of another version
// decodes nothing, and says why.
TEST(ReaderProtocol, AReaderRefusesARequestOfAnotherVersion) {
    TempDir dir;
    test::SaveFile(test::SolidBitmap(30, 20, {200, 30, 30}).get(), FIF_PNG, dir / "photo.png");
    const int photo = open((dir / "photo.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(photo, 0);
    ReaderProcess r = ReaderProcess::Spawn(LUMORA_READER_PATH);
    ASSERT_TRUE(r);
    reader::Request request = reader::MakeRequest(reader::Job::DisplayBitmap);
    request.version = reader::kProtocolVersion + 1;
    ASSERT_TRUE(reader::SendMessage(r.Socket(), &request, sizeof request, photo));
    close(photo);
    reader::Reply reply{};
    int memoryFile = -1;
    do { // past its notes
        pollfd ready{r.Socket(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 60000), 1) << "no answer";
        ASSERT_EQ(reader::ReceiveMessage(r.Socket(), &reply, sizeof reply, memoryFile), long(sizeof reply));
    } while (reply.magic == reader::kReadyMagic || reply.magic == reader::kHeaderMagic);
    EXPECT_EQ(reply.magic, reader::kReplyMagic);
    EXPECT_LT(memoryFile, 0) << "the photo was decoded";
    if (memoryFile >= 0)
        close(memoryFile);
    const Problem refused = reader::ProblemOf(reply);
    EXPECT_EQ(refused.kind, ProblemKind::DecoderStopped);
    EXPECT_NE(refused.detail.find("version " + std::to_string(reader::kProtocolVersion + 1)), std::string::npos)
        << refused.detail;
}

std::vector<std::uint8_t> AnswerFor(FIBITMAP* bitmap) {
    Problem problem;
    const int fd = wire::WriteBitmap(bitmap, problem);
    std::vector<std::uint8_t> bytes(fd >= 0 ? std::size_t(lseek(fd, 0, SEEK_END)) : 0);
    if (fd >= 0 && pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
        bytes.clear();
    if (fd >= 0)
        close(fd);
    return bytes;
}

// A 4 KiB answer describing a 16000 x 12500 RGBAF thumbnail is refused before the 3 GiB it claims
// are taken: the thumbnail's pixels travel in the description, so they must be there.
TEST(WireFormat, AThumbnailLargerThanItsBytesIsRefusedBeforeAnyAllocation) {
    BitmapPtr bitmap = test::MakeBitmap(40, 30, [](int x, int y) { return test::Rgb{x, y, 9}; });
    BitmapPtr thumbnail = test::MakeBitmap(13, 11, [](int x, int y) { return test::Rgb{x, y, 1}; });
    ASSERT_TRUE(FreeImage_SetThumbnail(bitmap.get(), thumbnail.get()));
    std::vector<std::uint8_t> bytes = AnswerFor(bitmap.get());
    ASSERT_FALSE(bytes.empty());
    // The thumbnail's description: type, width 13, height 11, 24 bits, pitch 40.
    const std::uint32_t shape[] = {FIT_BITMAP, 13, 11, 24, 40};
    const std::uint32_t lie[] = {FIT_RGBAF, 16000, 12500, 128, 16000 * 16};
    auto at = std::search(bytes.begin() + 32, bytes.end(), reinterpret_cast<const std::uint8_t*>(shape),
                          reinterpret_cast<const std::uint8_t*>(shape) + sizeof shape);
    ASSERT_NE(at, bytes.end());
    std::memcpy(&*at, lie, sizeof lie);
    const int fd = SealedCopy(bytes);
    ASSERT_GE(fd, 0);
    Problem rejected;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wire::ReadBitmap(fd, rejected));
    EXPECT_EQ(rejected.kind, ProblemKind::DecoderStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the claimed thumbnail was allocated";
    close(fd);
}

// Comments and XMP are written as C strings: one that does not end in NUL (a BYTE tag, which
// FreeImage does not end itself) is refused, where saving it would copy the program's heap into
// the file. The same text as an ASCII tag is fine.
TEST(WireFormat, TextTagsMustEndInNul) {
    for (const auto model : {FIMD_COMMENTS, FIMD_XMP})
        for (const auto type : {FIDT_BYTE, FIDT_ASCII}) {
            SCOPED_TRACE(testing::Message() << "model " << model << ", type " << type);
            BitmapPtr bitmap = test::MakeBitmap(8, 8, [](int, int) { return test::Rgb{1, 2, 3}; });
            FITAG* tag = FreeImage_CreateTag();
            const char text[3] = {'a', 'b', 'c'}; // no NUL
            FreeImage_SetTagKey(tag, model == FIMD_XMP ? "XMLPacket" : "Comment");
            FreeImage_SetTagType(tag, type);
            FreeImage_SetTagCount(tag, 3);
            FreeImage_SetTagLength(tag, 3);
            FreeImage_SetTagValue(tag, text);
            FreeImage_SetMetadata(model, bitmap.get(), FreeImage_GetTagKey(tag), tag);
            FreeImage_DeleteTag(tag);
            const int fd = SealedCopy(AnswerFor(bitmap.get()));
            ASSERT_GE(fd, 0);
            Problem problem;
            BitmapPtr back = wire::ReadBitmap(fd, problem);
            close(fd);
            EXPECT_EQ(back != nullptr, type == FIDT_ASCII) << problem.reason;
        }
}

// The pixels start at the first page boundary past the 16-byte header and the description: a
// description that ends within the last 16 bytes of a page still reads back.
TEST(WireFormat, EveryDescriptionLengthReadsBack) {
    BitmapPtr bitmap = test::MakeBitmap(16, 9, [](int x, int y) { return test::Rgb{x * 9, y * 20, 200}; });
    for (int length = 3900; length <= 4000; ++length) {
        SCOPED_TRACE(length);
        const std::string comment(std::size_t(length), 'c');
        FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, bitmap.get(), "Comment", comment.c_str());
        Problem problem;
        const int fd = wire::WriteBitmap(bitmap.get(), problem);
        ASSERT_GE(fd, 0);
        BitmapPtr back = wire::ReadBitmap(fd, problem);
        close(fd);
        ASSERT_TRUE(back) << problem.reason;
        EXPECT_EQ(test::BitmapPixel(back.get(), 15, 8), test::BitmapPixel(bitmap.get(), 15, 8));
    }
}

} // namespace
} // namespace lumora
