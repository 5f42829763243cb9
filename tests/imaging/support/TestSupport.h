#pragma once
// Helpers shared by the imaging and document tests: temporary folders, photo
// files written with the real libraries, pixel probes and a recording sink.
#include "core/MessageSink.h"
#include "imaging/Handles.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora::test {

using Rgb = std::array<int, 3>;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Makes a folder the current directory for the scope.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& folder);
    ~ScopedChdir();
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::string m_previous;
};

// A 24-bit bitmap painted by `colour(x, y)` with y = 0 the top row.
BitmapPtr MakeBitmap(int width, int height, const std::function<Rgb(int x, int y)>& colour);
// Red on the top half, blue on the bottom half.
BitmapPtr RedTopBlueBottom(int width, int height);
BitmapPtr SolidBitmap(int width, int height, Rgb colour);

// Saves with FreeImage; fails the test when the library refuses.
void SaveFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags = 0);
// The bytes FreeImage writes for the bitmap in the format.
std::vector<std::uint8_t> Encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags = 0);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);

// The colour of a pixel, y = 0 the top row, for any FreeImage standard bitmap.
Rgb BitmapPixel(FIBITMAP* bitmap, int x, int y);
// The colour of a working-image pixel, scaled to 8 bits.
Rgb ImagePixel(const Image* image, long x, long y);
// A working image painted by `colour(x, y)`.
ImagePtr MakeImage(int width, int height, const std::function<Rgb(int x, int y)>& colour);

// A BMP header (and a few bytes of pixels) claiming the given size.
std::vector<std::uint8_t> BmpHeaderClaiming(std::int32_t width, std::int32_t height);

// Runs `body` in a forked child, so that a call that would block or a limit the child sets cannot
// reach the test process. The child's exit code (0 when `body` returned true), 128 + the signal
// that ended it, or -1 when it had to be killed at the deadline.
int RunInChild(const std::function<bool()>& body, int seconds);
// In a child: caps the address space `headroom` bytes above its present size.
void CapAddressSpace(std::uint64_t headroom);

// True when `run` reserved no block anywhere near `bytes`: the process's peak
// virtual size stayed below its size before the call plus that amount.
bool RunsWithoutReserving(std::uint64_t bytes, const std::function<void()>& run);

// An Exif APP1 payload ("Exif\0\0" and a TIFF structure) as a camera writes
// it: Make, Model, Orientation (left out when 0) in IFD0; DateTimeOriginal and
// the pixel dimensions (LONG, or SHORT when asked) in the Exif IFD; with a
// thumbnail, an IFD1 pointing at a tiny JPEG at the block's end.
inline constexpr const char* kExifMake = "Lumora Optics";
inline constexpr const char* kExifModel = "LX-100 Mark II";
inline constexpr const char* kExifDateTimeOriginal = "2021:06:05 14:23:09";
std::vector<std::uint8_t> ExifBlock(int orientation, bool withThumbnail, std::uint32_t pixelX,
                                    std::uint32_t pixelY, bool bigEndian, bool shortDimensions = false);
// Writes the bitmap as a JPEG with `exifBlock` as an APP1 segment right after SOI.
void WriteJpegWithExif(const std::string& path, FIBITMAP* bitmap, const std::vector<std::uint8_t>& exifBlock);

// Ends the process with a message when the scope outlives `seconds`, so a test
// that would hang fails instead.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds);
    ~HangGuard();
    // Starts the bound anew: a test of many files bounds each file, so that its bound grows with
    // the files and not with an assumed speed of the machine.
    void Rearm(unsigned seconds);
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

struct Message {
    std::string text, caption;
    MessageSink::Icon icon;
};

class RecordingSink : public MessageSink {
public:
    void ShowMessage(std::string_view text, std::string_view caption, Icon icon) override {
        messages.push_back({std::string(text), std::string(caption), icon});
    }
    std::vector<Message> messages;
};

} // namespace lumora::test
