#include "TestSupport.h"

#include "imaging/MagickOps.h"
#include "imaging/WorkingImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace lumora::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedChdir::ScopedChdir(const std::string& folder) {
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

BitmapPtr RedTopBlueBottom(int width, int height) {
    return MakeBitmap(width, height, [height](int, int y) {
        return y < height / 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
}

BitmapPtr SolidBitmap(int width, int height, Rgb colour) {
    return MakeBitmap(width, height, [colour](int, int) { return colour; });
}

void SaveFile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
    ASSERT_TRUE(FreeImage_Save(format, bitmap, path.c_str(), flags))
        << "FreeImage could not write " << path;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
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
        BitmapPtr standard(FreeImage_ConvertToStandardType(bitmap, TRUE));
        converted.reset(FreeImage_ConvertTo24Bits(standard ? standard.get() : bitmap));
        source = converted.get();
    }
    const BYTE* p = FreeImage_GetScanLine(source, int(FreeImage_GetHeight(source)) - 1 - y) + 3 * x;
    return {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
}

Rgb ImagePixel(const Image* image, long x, long y) {
    std::uint8_t bgr[3] = {};
    EXPECT_TRUE(ops::ReadPixelsBGR(image, x, y, 1, bgr));
    return {bgr[2], bgr[1], bgr[0]};
}

ImagePtr MakeImage(int width, int height, const std::function<Rgb(int, int)>& colour) {
    BitmapPtr bitmap = MakeBitmap(width, height, colour);
    std::string reason;
    ImagePtr image = ImageFromBitmap(bitmap.get(), reason);
    EXPECT_TRUE(image) << reason;
    return image;
}

std::vector<std::uint8_t> BmpHeaderClaiming(std::int32_t width, std::int32_t height) {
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

bool RunsWithoutReserving(std::uint64_t bytes, const std::function<void()>& run) {
    const std::uint64_t sizeBefore = StatusKiB("VmSize");
    const std::uint64_t peakBefore = StatusKiB("VmPeak");
    run();
    const std::uint64_t peakAfter = StatusKiB("VmPeak");
    return peakAfter == peakBefore || peakAfter < sizeBefore + bytes / 1024;
}

} // namespace lumora::test
