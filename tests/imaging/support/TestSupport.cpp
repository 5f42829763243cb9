/*
 * Makes the input files, bitmaps and Exif data the imaging tests feed to the readers, and bounds
 * the time and memory a test may take. Pictures start as a colour function over x and y counted
 * from the top left, become 24-bit FreeImage bitmaps, and are then saved, encoded or turned into
 * MagickCore images; the pixel readers use the same coordinates and give red, green, blue. Exif
 * blocks are built by appending directories and patching their offsets afterwards, so the order of
 * those steps matters. The limits act on the whole process through signals, resource limits and
 * forked children, so they reach beyond the calling function.
 */
#include "TestSupport.h"

#include "imaging/MagickOps.h"
#include "decoding/WorkingImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumora::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real folder name
    // only after this call.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedChdir::ScopedChdir(const std::string& folder) {
    // The old folder is noted before the change, since the destructor returns to it. The working
    // directory belongs to the whole process, so other threads see the change as well.
    m_previous = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
}

ScopedChdir::~ScopedChdir() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

BitmapPtr MakeBitmap(int width, int height, const std::function<Rgb(int, int)>& colour) {
    BitmapPtr bitmap(FreeImage_Allocate(width, height, 24));
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap.get(), height - 1 - y);
        for (int x = 0; x < width; ++x, row += 3) {
            const Rgb c = colour(x, y);
            row[FI_RGBA_RED] = BYTE(c[0]);
            row[FI_RGBA_GREEN] = BYTE(c[1]);
            row[FI_RGBA_BLUE] = BYTE(c[2]);
        }
    }
    return bitmap;
}

// With an odd height the middle row is blue: a height of 5 gives rows 0 and 1 red, 2 to 4 blue.
BitmapPtr RedTopBlueBottom(int width, int height) {
    return MakeBitmap(width, height, [height](int, int y) {
        return y < height / 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
}

BitmapPtr SolidBitmap(int width, int height, Rgb colour) {
    return MakeBitmap(width, height, [colour](int, int) { return colour; });
}

void SaveFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
    // ASSERT_TRUE returns from this helper alone. The calling test is marked as failed but carries
    // on.
    ASSERT_TRUE(FreeImage_Save(format, bitmap, path.c_str(), flags)) << "FreeImage could not write " << path;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    // An empty vector still leaves a file behind, of zero length.
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes raw, without skipping white space. A file that can't
    // be opened gives an empty vector, just like an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Rgb BitmapPixel(FIBITMAP* bitmap, int x, int y) {
    BitmapPtr converted;
    FIBITMAP* source = bitmap;
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 24) {
        // Types other than FIT_BITMAP are first scaled to 8 bits. Where FreeImage has no such
        // conversion it returns null, and the bitmap goes to the 24-bit step as it is. The result
        // is held by converted, declared outside this block so that source stays valid below.
        BitmapPtr standard(FreeImage_ConvertToStandardType(bitmap, TRUE));
        converted.reset(FreeImage_ConvertTo24Bits(standard ? standard.get() : bitmap));
        source = converted.get();
    }
    const BYTE* p = FreeImage_GetScanLine(source, int(FreeImage_GetHeight(source)) - 1 - y) + 3 * x;
    return {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
}

Rgb ImagePixel(const Image* image, long x, long y) {
    // Zeroed so that the returned colour is defined even when the read fails and the EXPECT lets
    // the function go on.
    std::uint8_t bgr[3] = {};
    EXPECT_TRUE(ops::ReadPixelsBGR(image, x, y, 1, bgr));
    return {bgr[2], bgr[1], bgr[0]};
}

ImagePtr MakeImage(int width, int height, const std::function<Rgb(int, int)>& colour) {
    BitmapPtr bitmap = MakeBitmap(width, height, colour);
    Problem problem;
    ImagePtr image = ImageFromBitmap(bitmap.get(), problem);
    EXPECT_TRUE(image) << problem.reason;
    return image;
}

std::vector<std::uint8_t> BmpHeaderClaiming(std::int32_t width, std::int32_t height) {
    // 54 bytes of headers and 64 filler bytes, however many pixels are claimed.
    std::vector<std::uint8_t> b(54 + 64, 0x7F);
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        b[at] = std::uint8_t(v);
        b[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    b[0] = 'B';
    b[1] = 'M';
    // The size field agrees with the claimed dimensions, not with the real length. For 30000 x
    // 30000 it is 2700000054, which still fits 32 bits; a larger product would wrap.
    put32(2, 54u + 3u * std::uint32_t(width) * std::uint32_t(height));
    put32(6, 0);
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(width));
    put32(22, std::uint32_t(height));
    put16(26, 1);
    put16(28, 24);
    put32(30, 0);
    put32(34, 0);
    put32(38, 2835);
    put32(42, 2835);
    put32(46, 0);
    put32(50, 0);
    return b;
}

namespace {
// Reads one number from the process status that Linux provides, such as 123456 from "VmPeak:
// 123456 kB". The colon in the key stops a match on a longer field name, and strtoull skips the
// blanks and ends at the unit. A field that isn't found gives 0.
std::uint64_t StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    return 0;
}
} // namespace

// Runs body in a forked copy of the process, so a crash or a changed limit stays there. Gives 0
// when body returned true, 1 when false, 128 plus the signal number when a signal ended it (139
// for signal 11), and -1 when the fork failed or time ran out. Test failures recorded inside body
// stay in the child; just its return value gets back.
int RunInChild(const std::function<bool()>& body, int seconds) {
    const pid_t child = fork();
    // _exit skips exit handlers and stream flushing, which would otherwise repeat the parent's
    // buffered output.
    if (child == 0)
        _exit(body() ? 0 : 1);
    if (child < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int status = 0; std::chrono::steady_clock::now() < deadline;) {
        // WNOHANG makes this a poll, as a blocking wait could outlast the deadline.
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    // Reaps the killed child so that it doesn't linger as a zombie.
    waitpid(child, nullptr, 0);
    return -1;
}

// Allows headroom bytes beyond the address space in use now; larger reservations then fail. The
// hard limit drops too, and an unprivileged process can't raise it again, so call this inside a
// RunInChild body to spare later tests.
void CapAddressSpace(std::uint64_t headroom) {
    const rlim_t cap = StatusKiB("VmSize") * 1024 + headroom;
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
}

bool RunsWithoutReserving(std::uint64_t bytes, const std::function<void()>& run) {
    const std::uint64_t sizeBefore = StatusKiB("VmSize");
    const std::uint64_t peakBefore = StatusKiB("VmPeak");
    run();
    const std::uint64_t peakAfter = StatusKiB("VmPeak");
    // VmPeak never falls, so an unchanged value means run stayed within a height reached earlier.
    // Otherwise the new peak must lie less than the given bytes above the starting size: for 1
    // GiB, 1048576 KiB. Address space counts as soon as it is reserved, even if never touched.
    return peakAfter == peakBefore || peakAfter < sizeBefore + bytes / 1024;
}

namespace {

struct IfdEntry {
    std::uint16_t tag, type;
    // Counts elements of the type, not bytes: one LONG is 1, and text includes its closing NUL.
    std::uint32_t count;
    std::vector<std::uint8_t> value; // already in the block's byte order
};

// Builds a TIFF structure in either byte order. Positions are indexes into m_bytes and so count
// from the TIFF header, as the format's offsets do. Offsets not yet known are written as 0 and
// overwritten with Put.
class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian) : m_big(bigEndian) {
        const std::uint8_t order = bigEndian ? 'M' : 'I';
        m_bytes = {order, order};
        Append(Short(42));
        // The first directory is announced at byte 8, right after this header, so AppendIfd must
        // be the first thing called on a new writer.
        Append(Long(8));
    }
    std::vector<std::uint8_t> Short(std::uint32_t v) const {
        return m_big ? std::vector<std::uint8_t>{std::uint8_t(v >> 8), std::uint8_t(v)}
                     : std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)};
    }
    // The halves swap along with the bytes: 0x01020304 becomes 01 02 03 04 in big-endian order and
    // 04 03 02 01 in little-endian.
    std::vector<std::uint8_t> Long(std::uint32_t v) const {
        std::vector<std::uint8_t> first = Short(m_big ? v >> 16 : v & 0xFFFF);
        const std::vector<std::uint8_t> second = Short(m_big ? v & 0xFFFF : v >> 16);
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }
    static std::vector<std::uint8_t> Ascii(const char* text) {
        return std::vector<std::uint8_t>(text, text + std::strlen(text) + 1);
    }
    void Append(const std::vector<std::uint8_t>& v) { m_bytes.insert(m_bytes.end(), v.begin(), v.end()); }
    // Overwrites in place without growing the buffer, so the whole of v must fit inside what is
    // already there.
    void Put(std::size_t at, const std::vector<std::uint8_t>& v) {
        std::copy(v.begin(), v.end(), m_bytes.begin() + long(at));
    }
    std::size_t Size() const { return m_bytes.size(); }

    // Writes an IFD here with its out-of-line values after it; gives the
    // position of each entry's value field, and of the next-IFD link.
    std::vector<std::size_t> AppendIfd(const std::vector<IfdEntry>& entries, std::size_t& next) {
        const std::size_t start = m_bytes.size();
        // Out-of-line values start after the 2-byte count, 12 bytes per entry and the 4-byte link:
        // three entries at position 8 put them at 50.
        std::size_t data = start + 2 + 12 * entries.size() + 4;
        Append(Short(std::uint32_t(entries.size())));
        std::vector<std::size_t> valueAt;
        std::vector<std::uint8_t> outOfLine;
        for (const IfdEntry& e : entries) {
            Append(Short(e.tag));
            Append(Short(e.type));
            Append(Long(e.count));
            valueAt.push_back(m_bytes.size());
            if (e.value.size() <= 4) {
                std::vector<std::uint8_t> inline4 = e.value;
                // Values of up to four bytes sit in the field itself, at its left end: a
                // big-endian SHORT 6 becomes 00 06 00 00.
                inline4.resize(4, 0);
                Append(inline4);
            } else {
                Append(Long(std::uint32_t(data + outOfLine.size())));
                outOfLine.insert(outOfLine.end(), e.value.begin(), e.value.end());
                // Padding to an even length keeps the next value on the 2-byte boundary TIFF asks
                // for.
                if (outOfLine.size() % 2)
                    outOfLine.push_back(0);
            }
        }
        next = m_bytes.size();
        // A link of 0 ends the chain of directories, unless the caller patches the position given
        // in next.
        Append(Long(0));
        Append(outOfLine);
        return valueAt;
    }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    bool m_big;
    std::vector<std::uint8_t> m_bytes;
};

// A signal can interrupt code that holds a lock, such as malloc, so the handler keeps to write and
// _exit, which are allowed there.
void OnHang(int) {
    static const char message[] = "\nHangGuard: the test ran past its time bound\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(124);
}

} // namespace

std::vector<std::uint8_t> Encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags) {
    FIMEMORY* memory = FreeImage_OpenMemory();
    EXPECT_TRUE(FreeImage_SaveToMemory(format, bitmap, memory, flags));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // The data pointer refers to memory owned by the stream, so the bytes are copied before it is
    // closed.
    std::vector<std::uint8_t> bytes(data, data + size);
    FreeImage_CloseMemory(memory);
    return bytes;
}

std::vector<std::uint8_t> ExifBlock(int orientation, bool withThumbnail, std::uint32_t pixelX,
                                    std::uint32_t pixelY, bool bigEndian, bool shortDimensions) {
    enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kUndefined = 7 };
    TiffWriter t(bigEndian);
    std::vector<IfdEntry> ifd0 = {
        {0x010F, kAscii, std::uint32_t(std::strlen(kExifMake) + 1), TiffWriter::Ascii(kExifMake)},
        {0x0110, kAscii, std::uint32_t(std::strlen(kExifModel) + 1), TiffWriter::Ascii(kExifModel)},
    };
    // Orientation 0 leaves the tag out. TIFF wants entries in ascending tag order, which fixes its
    // place here.
    if (orientation)
        ifd0.push_back({0x0112, kShort, 1, t.Short(std::uint32_t(orientation))});
    ifd0.push_back({0x8769, kLong, 1, t.Long(0)});
    std::size_t ifd0Next = 0;
    // back() finds the Exif pointer because that entry was added last.
    const std::size_t exifPointer = t.AppendIfd(ifd0, ifd0Next).back();

    const std::uint16_t dimensionType = shortDimensions ? kShort : kLong;
    auto dimension = [&](std::uint32_t v) { return shortDimensions ? t.Short(v) : t.Long(v); };
    // Size() is where the next AppendIfd will write, so the pointer has to be patched before that
    // call.
    t.Put(exifPointer, t.Long(std::uint32_t(t.Size())));
    std::size_t exifNext = 0;
    // The date entry has a fixed count of 20, so its text must be 19 characters plus the NUL.
    t.AppendIfd({{0x9000, kUndefined, 4, {'0', '2', '3', '0'}},
                 {0x9003, kAscii, 20, TiffWriter::Ascii(kExifDateTimeOriginal)},
                 {0xA002, dimensionType, 1, dimension(pixelX)},
                 {0xA003, dimensionType, 1, dimension(pixelY)}},
                exifNext);

    if (withThumbnail) {
        BitmapPtr tiny = SolidBitmap(16, 12, {200, 30, 30});
        const std::vector<std::uint8_t> thumbnail = Encode(tiny.get(), FIF_JPEG, 50);
        t.Put(ifd0Next, t.Long(std::uint32_t(t.Size())));
        std::size_t ifd1Next = 0;
        const std::vector<std::size_t> at =
            t.AppendIfd({{0x0103, kShort, 1, t.Short(6)},
                         {0x0201, kLong, 1, t.Long(0)},
                         {0x0202, kLong, 1, t.Long(std::uint32_t(thumbnail.size()))}},
                        ifd1Next);
        // at[1] is the thumbnail's offset entry. The JPEG is appended right after this, so the
        // current end is its position.
        t.Put(at[1], t.Long(std::uint32_t(t.Size())));
        t.Append(thumbnail);
    }
    // Added last: the offsets inside count from the TIFF header, and these six bytes don't shift
    // them.
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), t.bytes().begin(), t.bytes().end());
    return block;
}

void WriteJpegWithExif(const std::string& path, FIBITMAP* bitmap,
                       const std::vector<std::uint8_t>& exifBlock) {
    // The segment's 16-bit length includes its own two bytes, so 65533 bytes of content reach the
    // maximum of 65535.
    ASSERT_LE(exifBlock.size(), 65533u);
    std::vector<std::uint8_t> jpeg = Encode(bitmap, FIF_JPEG, 95 | JPEG_SUBSAMPLING_444);
    ASSERT_GE(jpeg.size(), 2u);
    const std::size_t length = exifBlock.size() + 2;
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
    app1.insert(app1.end(), exifBlock.begin(), exifBlock.end());
    // Goes in directly after the two-byte start marker, ahead of everything else the encoder
    // wrote.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    WriteBytes(path, jpeg);
}

// The handler is in place before the clock starts. A process has a single alarm, so guards can't
// be nested: an inner one would replace, then cancel, the outer one's time.
HangGuard::HangGuard(unsigned seconds) {
    std::signal(SIGALRM, OnHang);
    alarm(seconds);
}

// Starts the count afresh, dropping whatever time was left.
void HangGuard::Rearm(unsigned seconds) {
    alarm(seconds);
}

HangGuard::~HangGuard() {
    // Stopped before the handler goes, as a late SIGALRM under the default action would end the
    // process without the message.
    alarm(0);
    std::signal(SIGALRM, SIG_DFL);
}

} // namespace lumora::test
