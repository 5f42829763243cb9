/*
 * Carries photos between FreeImage bitmaps and MagickCore images, and allocates the bitmaps. On
 * the way in, a bitmap is matched to one of a few row layouts, converted first if it fits none,
 * and its rows are written into a new image. On the way out, image rows are rounded to 8 bits and
 * stored in a 24-bit bitmap the caller supplies. Both directions turn the row order over, since
 * FreeImage keeps the bottom row first, and both give each part of a split copy its own cache
 * view.
 */
#include "imaging/Bitmaps.h"

#include "core/Parallel.h"
#include "imaging/ExceptionScope.h"
#include "imaging/MagickOps.h"

#include <algorithm>
#include <cmath>
#include <sys/mman.h>

namespace lumora {

// FreeImage exports this for its plugins' header-only loads, but its public header leaves it out.
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int width,
                                                            int height, int bpp, unsigned red_mask,
                                                            unsigned green_mask, unsigned blue_mask);

// Failure is thrown as bad_alloc, not returned as null, so the result always holds a bitmap. Sizes
// must fit a signed int because FreeImage takes them so. With pixels false only the header is
// made, and the bitmap has no rows to read or write.
BitmapPtr AllocateRgbBitmap(unsigned width, unsigned height, bool deep, bool alpha, bool pixels) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        throw std::bad_alloc();
    const FREE_IMAGE_TYPE type = deep ? (alpha ? FIT_RGBA16 : FIT_RGB16) : FIT_BITMAP;
    // Bits for the whole pixel: 4 * 16 = 64 for deep with alpha, 3 * 8 = 24 for plain colour.
    const int bpp = (alpha ? 4 : 3) * (deep ? 16 : 8);
    BitmapPtr bitmap(FreeImage_AllocateHeaderT(pixels ? FALSE : TRUE, type, int(width), int(height), bpp, 0, 0, 0));
    if (!bitmap)
        throw std::bad_alloc();
    return bitmap;
}

// Unlike AllocateRgbBitmap this returns null on failure. The pixels come from AllocatePixelMemory
// and the bitmap is only a header around them.
BitmapPtr AllocateBitmap24(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu / 3 || height > 0x7FFFFFFFu)
        return nullptr;
    // FreeImage rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets
    // a pitch of 16.
    const std::size_t pitch = (std::size_t(width) * 3 + 3) / 4 * 4, bytes = pitch * height;
    void* pixels = AllocatePixelMemory(bytes);
    if (!pixels)
        return nullptr;
    // The leading FALSE tells FreeImage to use the block where it is and not copy it, so the block
    // has to live as long as the bitmap.
    BitmapPtr bitmap(FreeImage_ConvertFromRawBitsEx(FALSE, static_cast<BYTE*>(pixels), FIT_BITMAP, int(width),
                                                    int(height), int(pitch), 24, FI_RGBA_RED_MASK,
                                                    FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    // No bitmap took the block over, so it is given back here.
    if (!bitmap) {
        FreePixelMemory(pixels, bytes);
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
        // TRUE stretches grey values linearly, from the lowest and highest found in the bitmap to
        // 0..255, so the result shows relative and not absolute brightness.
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

// The bitmap must already be 24-bit and of the image's size, else nothing is copied and the result
// is false. Only the rows in the range are written, counted from the top of the image.
bool CopyImageIntoBitmap(const Image* image, FIBITMAP* bitmap, RowRange range) {
    const std::size_t columns = image->columns, rows = image->rows;
    if (FreeImage_GetBPP(bitmap) != 24 || FreeImage_GetWidth(bitmap) != columns ||
        FreeImage_GetHeight(bitmap) != rows)
        return false;
    // Clamped in two steps so that first + count is not formed and cannot overflow. With 100 rows,
    // first 90 and count 50 give 90 to 100; first 120 gives the empty range 100 to 100.
    const std::size_t from = std::min(range.first, rows);
    const std::size_t to = from + std::min(range.count, rows - from);
    // A large copy is split by rows over the cores.
    return RunInParts(from, to, (to - from) * columns >= (std::size_t(1) << 20),
                      [&](std::size_t a, std::size_t b) { return CopyRows(image, bitmap, a, b); });
}

// A 32-bit bitmap does not say whether its fourth byte means anything, so the values decide. In a
// CMYK bitmap that byte is ink, which is why the profile flag is looked at first.
bool FourthByteIsAlpha(FIBITMAP* b) {
    if (FreeImage_GetICCProfile(b)->flags & FIICC_COLOR_IS_CMYK)
        return false;
    const unsigned width = FreeImage_GetWidth(b), height = FreeImage_GetHeight(b);
    if (width == 0 || height == 0 || FreeImage_GetBPP(b) != 32 || FreeImage_GetImageType(b) != FIT_BITMAP)
        return false;
    const BYTE first = FreeImage_GetScanLine(b, 0)[FI_RGBA_ALPHA];
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(b, int(y));
        for (unsigned x = 0; x < width; ++x)
            if (row[4 * x + FI_RGBA_ALPHA] != first)
                return true;
    }
    // The byte is the same everywhere: all 0 is taken as unused filler and all 255 as fully
    // opaque, neither needing alpha. A uniform 128 counts as real, even transparency.
    return first != 0 && first != 255;
}

namespace {

// How a bitmap's rows are read into the working image.
enum class Layout { Bgr8, Bgrx8, Bgra8, Rgb16, Rgba16, Grey16 };

// Leaves layout untouched when it returns false, which is how palette, floating-point and other
// types are sent to a conversion.
bool LayoutOf(FIBITMAP* bitmap, Layout& layout) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (type == FIT_RGB16)
        layout = Layout::Rgb16;
    else if (type == FIT_RGBA16)
        layout = Layout::Rgba16;
    else if (type == FIT_UINT16)
        layout = Layout::Grey16;
    else if (type == FIT_BITMAP && bpp == 24)
        layout = Layout::Bgr8;
    else if (type == FIT_BITMAP && bpp == 32)
        layout = FourthByteIsAlpha(bitmap) ? Layout::Bgra8 : Layout::Bgrx8;
    else
        return false;
    return true;
}

// Lumora's MagickCore is Q16: a 16-bit channel is a quantum as it stands.
static_assert(MAGICKCORE_QUANTUM_DEPTH == 16);
Quantum ShortToQuantum(WORD value) {
    return Quantum(value);
}

// MagickCore's pixel packets store opacity, the reverse of alpha: an alpha of 65535 becomes 0,
// fully opaque.
Quantum Opacity(Quantum alpha) {
    return Quantum(QuantumRange - alpha);
}

void RowToPackets(const BYTE* row, Layout layout, PixelPacket* q, std::size_t count) {
    switch (layout) {
    case Layout::Bgr8:
    case Layout::Bgrx8:
    case Layout::Bgra8: {
        const std::size_t step = layout == Layout::Bgr8 ? 3 : 4;
        for (std::size_t i = 0; i < count; ++i, row += step) {
            q[i].blue = CharToQuantum(row[FI_RGBA_BLUE]);
            q[i].green = CharToQuantum(row[FI_RGBA_GREEN]);
            q[i].red = CharToQuantum(row[FI_RGBA_RED]);
            q[i].opacity = layout == Layout::Bgra8 ? Opacity(CharToQuantum(row[FI_RGBA_ALPHA])) : 0;
        }
        break;
    }
    case Layout::Rgb16:
    case Layout::Rgba16: {
        const std::size_t step = layout == Layout::Rgba16 ? 4 : 3;
        // The 16-bit types hold red first, unlike the 8-bit rows above, so the indexes run 0, 1, 2
        // for red, green, blue.
        const auto* p = reinterpret_cast<const WORD*>(row);
        for (std::size_t i = 0; i < count; ++i, p += step) {
            q[i].red = ShortToQuantum(p[0]);
            q[i].green = ShortToQuantum(p[1]);
            q[i].blue = ShortToQuantum(p[2]);
            q[i].opacity = layout == Layout::Rgba16 ? Opacity(ShortToQuantum(p[3])) : 0;
        }
        break;
    }
    case Layout::Grey16: {
        const auto* p = reinterpret_cast<const WORD*>(row);
        for (std::size_t i = 0; i < count; ++i)
            q[i].red = q[i].green = q[i].blue = ShortToQuantum(p[i]), q[i].opacity = 0;
        break;
    }
    }
}

// The sRGB curve on linear light clipped to 0..1, at 16 bits.
WORD EncodeLinear(float value) {
    if (!(value > 0.0f)) // also NaN
        return 0;
    if (value >= 1.0f)
        return 65535;
    // Near black the curve is a straight line, above that a power: 0.5 encodes to about 0.7354,
    // stored as 48192.
    const double encoded = value <= 0.0031308f ? 12.92 * value : 1.055 * std::pow(double(value), 1 / 2.4) - 0.055;
    return WORD(std::lround(encoded * 65535.0));
}

// For alpha, which is a share of coverage and not light, so no curve is applied: 0.5 becomes
// 32768. NaN gives 0 here too.
WORD Linear16(float value) {
    return !(value > 0.0f) ? 0 : value >= 1.0f ? 65535 : WORD(std::lround(value * 65535.0));
}

} // namespace

// Takes the three floating-point types only and returns null for others or when memory runs out.
// Values above 1 are clipped, so highlights beyond white are lost.
BitmapPtr FloatsAsSixteenBits(FIBITMAP* bitmap) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const FREE_IMAGE_TYPE target = type == FIT_RGBF ? FIT_RGB16 : type == FIT_RGBAF ? FIT_RGBA16 : FIT_UINT16;
    if (type != FIT_RGBF && type != FIT_RGBAF && type != FIT_FLOAT)
        return nullptr;
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    const unsigned channels = type == FIT_RGBF ? 3 : type == FIT_RGBAF ? 4 : 1;
    BitmapPtr result(FreeImage_AllocateT(target, int(width), int(height)));
    if (!result)
        return nullptr;
    for (unsigned y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const float*>(FreeImage_GetScanLine(bitmap, int(y)));
        auto* out = reinterpret_cast<WORD*>(FreeImage_GetScanLine(result.get(), int(y)));
        for (std::size_t i = 0; i < std::size_t(width) * channels; ++i)
            out[i] = channels == 4 && i % 4 == 3 ? Linear16(in[i]) : EncodeLinear(in[i]);
    }
    FreeImage_CloneMetadata(result.get(), bitmap);
    return result;
}

// The caller keeps the bitmap, which is only read. On failure the result is null and problem says
// why.
ImagePtr ImageFromBitmap(FIBITMAP* bitmap, Problem& problem) {
    if (!bitmap || !FreeImage_HasPixels(bitmap)) {
        problem.Fail(ProblemKind::CannotEdit, "there is no photo to copy");
        return nullptr;
    }
    // Kept as they are: 16 bits a channel, and transparency.
    BitmapPtr converted;
    FIBITMAP* source = bitmap;
    Layout layout = Layout::Bgr8;
    // The conversions are tried from the one that keeps most: floats go to 16 bits, a transparent
    // palette to 32 bits with alpha, and the rest to 24 bits.
    if (!LayoutOf(source, layout)) {
        const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
        if (type == FIT_RGBF || type == FIT_RGBAF || type == FIT_FLOAT)
            converted = FloatsAsSixteenBits(bitmap);
        else if (type == FIT_BITMAP && FreeImage_IsTransparent(bitmap))
            converted.reset(FreeImage_ConvertTo32Bits(bitmap)); // a palette with a transparent colour
        else
            converted = CopyAs24Bits(bitmap);
        if (!converted || !LayoutOf(converted.get(), layout)) {
            problem.Fail(ProblemKind::CannotEdit, "the photo's pixel format cannot be converted to RGB");
            return nullptr;
        }
        // From here source may point into converted, which therefore has to stay alive until the
        // rows are copied.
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
    const bool sixteen = layout == Layout::Rgb16 || layout == Layout::Rgba16 || layout == Layout::Grey16;
    image->depth = sixteen ? 16 : 8;
    image->matte = layout == Layout::Bgra8 || layout == Layout::Rgba16 ? MagickTrue : MagickFalse;
    if (layout == Layout::Grey16)
        image->colorspace = GRAYColorspace;
    // The photo's resolution, in dots per inch as a JPEG's or TIFF's reading gives it: a PNG or
    // TIFF saved from this image keeps it.
    if (const unsigned dpm = FreeImage_GetDotsPerMeterX(bitmap); dpm > 0) {
        const auto inches = [](unsigned perMeter) {
            // Whole dots per metre cannot express most dpi values exactly: 2835 gives 72.009,
            // which is taken as 72, while 3000 gives 76.2 and stays.
            const double dpi = perMeter * 0.0254;
            return std::abs(dpi - std::round(dpi)) < 0.01 ? std::round(dpi) : dpi;
        };
        image->units = PixelsPerInchResolution;
        image->x_resolution = inches(dpm);
        // A missing vertical resolution takes the horizontal one, meaning square pixels.
        image->y_resolution = inches(FreeImage_GetDotsPerMeterY(bitmap) ? FreeImage_GetDotsPerMeterY(bitmap) : dpm);
    }
    // On every core: a colour JPEG's working image is made here as the photo opens. FreeImage
    // stores the bottom row first.
    const auto rows = [&](std::size_t from, std::size_t to) {
        ExceptionScope error;
        CacheView* view = AcquireAuthenticCacheView(image.get(), error.get());
        bool written = view != nullptr;
        for (std::size_t y = from; y < to && written; ++y) {
            // Queued pixels come without their old contents, so the whole row must be filled, and
            // the sync below is what stores it in the image.
            PixelPacket* q = QueueCacheViewAuthenticPixels(view, 0, ssize_t(y), width, 1, error.get());
            written = q != nullptr;
            if (written) {
                RowToPackets(FreeImage_GetScanLine(source, int(height - 1 - y)), layout, q, width);
                written = SyncCacheViewAuthenticPixels(view, error.get()) != MagickFalse;
            }
        }
        if (view)
            DestroyCacheView(view);
        return written;
    };
    // The split starts at 1,048,576 pixels: 1024 by 1024 reaches it, 1000 by 1000 does not. If any
    // part fails, the half-filled image is dropped.
    if (!RunInParts(0, height, std::size_t(width) * height >= (std::size_t(1) << 20), rows)) {
        problem.Fail(ProblemKind::CannotEdit, "the image's pixels could not be written");
        return nullptr;
    }
    return image;
}

} // namespace lumora
