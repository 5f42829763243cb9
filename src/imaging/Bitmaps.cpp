#include "imaging/Bitmaps.h"

#include "core/Parallel.h"
#include "imaging/ExceptionScope.h"
#include "imaging/MagickOps.h"

#include <algorithm>
#include <sys/mman.h>

namespace lumora {

BitmapPtr AllocateBitmap24(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu / 3 || height > 0x7FFFFFFFu)
        return nullptr;
    const std::size_t pitch = (std::size_t(width) * 3 + 3) / 4 * 4, bytes = pitch * height;
    void* pixels = AllocatePixelMemory(bytes);
    if (!pixels)
        return nullptr;
    BitmapPtr bitmap(FreeImage_ConvertFromRawBitsEx(FALSE, static_cast<BYTE*>(pixels), FIT_BITMAP, int(width),
                                                    int(height), int(pitch), 24, FI_RGBA_RED_MASK,
                                                    FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!bitmap) {
        munmap(pixels, bytes);
        return nullptr;
    }
    AttachPixelMapping(bitmap.get(), pixels, bytes);
    return bitmap;
}

BitmapPtr CopyAs24Bits(FIBITMAP* bitmap) {
    if (!bitmap || !FreeImage_HasPixels(bitmap))
        return nullptr;
    // FreeImage_ConvertTo24Bits knows the standard bitmaps and 16 bits a channel; the grey and
    // floating-point types need the way through a standard type.
    BitmapPtr converted(FreeImage_ConvertTo24Bits(bitmap));
    if (!converted) {
        BitmapPtr standard(FreeImage_ConvertToStandardType(bitmap, TRUE));
        if (standard)
            converted.reset(FreeImage_ConvertTo24Bits(standard.get()));
    }
    return converted;
}

// A 24-bit row is blue, green, red on this platform: the layout the row copies read and write.
static_assert(FI_RGBA_BLUE == 0 && FI_RGBA_GREEN == 1 && FI_RGBA_RED == 2);

namespace {

// One row of packets to blue, green, red bytes, with MagickCore's own rounding to 8 bits.
void PacketsToBGR(const PixelPacket* p, BYTE* bgr, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        bgr[3 * i] = ScaleQuantumToChar(p[i].blue);
        bgr[3 * i + 1] = ScaleQuantumToChar(p[i].green);
        bgr[3 * i + 2] = ScaleQuantumToChar(p[i].red);
    }
}

// Rows [from, to) through a cache view of their own: MagickCore keeps one read position a view,
// so every thread needs its own.
bool CopyRows(const Image* image, FIBITMAP* bitmap, std::size_t from, std::size_t to) {
    ExceptionScope error;
    CacheView* view = AcquireVirtualCacheView(image, error.get());
    if (!view)
        return false;
    const std::size_t columns = image->columns, height = image->rows;
    constexpr std::size_t kBand = 16; // whole rows: in memory, a pointer into the cache, not a copy
    bool copied = true;
    for (std::size_t y = from; y < to && copied; y += kBand) {
        const std::size_t rows = std::min(kBand, to - y);
        const PixelPacket* p = GetCacheViewVirtualPixels(view, 0, ssize_t(y), columns, rows, error.get());
        copied = p != nullptr;
        for (std::size_t r = 0; copied && r < rows; ++r)
            PacketsToBGR(p + r * columns, FreeImage_GetScanLine(bitmap, int(height - 1 - (y + r))), columns);
    }
    DestroyCacheView(view);
    return copied;
}

} // namespace

bool CopyImageIntoBitmap(const Image* image, FIBITMAP* bitmap, RowRange range) {
    const std::size_t columns = image->columns, rows = image->rows;
    if (FreeImage_GetBPP(bitmap) != 24 || FreeImage_GetWidth(bitmap) != columns ||
        FreeImage_GetHeight(bitmap) != rows)
        return false;
    const std::size_t from = std::min(range.first, rows);
    const std::size_t to = from + std::min(range.count, rows - from);
    // A large copy is split by rows over the cores.
    return RunInParts(from, to, (to - from) * columns >= (std::size_t(1) << 20),
                      [&](std::size_t a, std::size_t b) { return CopyRows(image, bitmap, a, b); });
}

ImagePtr ImageFromBitmap(FIBITMAP* bitmap, Problem& problem) {
    if (!bitmap || !FreeImage_HasPixels(bitmap)) {
        problem.Fail(ProblemKind::CannotEdit, "there is no photo to copy");
        return nullptr;
    }
    BitmapPtr converted;
    FIBITMAP* source = bitmap;
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 24) {
        converted = CopyAs24Bits(bitmap);
        if (!converted) {
            problem.Fail(ProblemKind::CannotEdit, "the photo's pixel format cannot be converted to RGB");
            return nullptr;
        }
        source = converted.get();
    }
    const unsigned width = FreeImage_GetWidth(source), height = FreeImage_GetHeight(source);
    ImagePtr image(AcquireImage(nullptr));
    if (!image || SetImageExtent(image.get(), width, height) == MagickFalse) {
        problem.Fail(ProblemKind::CannotEdit,
                     image ? ExceptionScope::Describe(&image->exception, "no memory for the image")
                           : "no memory for the image");
        return nullptr;
    }
    // FreeImage stores the bottom row first.
    for (unsigned y = 0; y < height; ++y) {
        if (!ops::WritePixelsBGR(image.get(), 0, long(y), width,
                                 FreeImage_GetScanLine(source, int(height - 1 - y)))) {
            problem.Fail(ProblemKind::CannotEdit, "the image's pixels could not be written");
            return nullptr;
        }
    }
    return image;
}

} // namespace lumora
