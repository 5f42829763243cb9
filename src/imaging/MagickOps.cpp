/*
 * Wraps MagickCore calls so that callers get a new image or a bool. Operations that build an image
 * go through Replacing, which takes the failure reason from a fresh ExceptionScope; those that
 * change one go through InPlace, which takes it from the image's own exception. The BGR row
 * functions check their range first and return a bare false without a reason, and their writes
 * turn a palette image into direct colour beforehand. CopyWithOwnPixels instead splits the rows
 * into parts, each working through its own cache views.
 */
#include "imaging/MagickOps.h"

#include "core/Parallel.h"
#include "imaging/ExceptionScope.h"

#include <cstring>

namespace lumora::ops {
namespace {

// Runs a call that leaves the source alone and returns a new image, which the ImagePtr owns from
// the start. Only a null result counts as failure; the problem is not touched otherwise.
template <typename Call>
ImagePtr Replacing(const Image* image, Problem& problem, Call call) {
    if (!image) {
        problem.Fail(ProblemKind::CannotEdit, "there is no image");
        return nullptr;
    }
    ExceptionScope error;
    ImagePtr result(call(error.get()));
    if (!result)
        error.Fail(problem, "the image library returned no image");
    else
        result->page = RectangleInfo{}; // a crop's offset must not shift the next crop
    return result;
}

// In-place calls of this generation report through the image's own exception.
template <typename Call>
bool InPlace(Image* image, Problem& problem, Call call) {
    if (!image) {
        problem.Fail(ProblemKind::CannotEdit, "there is no image");
        return false;
    }
    // The exception lives as long as the image, so a message left by an earlier operation would
    // otherwise be reported as the reason for this failure.
    ClearMagickException(&image->exception);
    if (call() != MagickFalse)
        return true;
    ExceptionScope::Fail(problem, &image->exception, "the image library failed");
    return false;
}

// Negative values are ruled out before the casts, which would make them huge. The count is
// compared with what remains of the row, so no sum can overflow: with 10 columns and x = 7, up to
// 3 pixels fit. x may equal the width only for an empty range.
bool InsideImage(const Image* image, long x, long y, std::size_t count) {
    return image && x >= 0 && y >= 0 && std::size_t(y) < image->rows && std::size_t(x) <= image->columns &&
           count <= image->columns - std::size_t(x);
}

} // namespace

// The image must not be null; ModifyRow makes sure of that by calling InsideImage first.
bool MakeWritable(Image* image) {
    // Pixels written into a palette image would be undone by its colour map.
    return image->storage_class == DirectClass || SetImageStorageClass(image, DirectClass) != MagickFalse;
}

// The result can be larger than the source, because the turned corners need room; callers must
// take the size from the new image.
ImagePtr Rotate(const Image* image, double degrees, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return RotateImage(image, degrees, e); });
}

// The old MedianFilterImage(radius) used a (2 radius + 1) square window.
ImagePtr MedianFilter(const Image* image, unsigned radius, Problem& problem) {
    // Radius 1 gives a 3x3 window and radius 0 a single pixel. The cast comes first so that the
    // doubling is done in size_t.
    const std::size_t width = 2 * std::size_t(radius) + 1;
    return Replacing(image, problem, [&](ExceptionInfo* e) {
        return StatisticImage(image, MedianStatistic, width, width, e);
    });
}

ImagePtr Emboss(const Image* image, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return EmbossImage(image, 0.0, 1.0, e); });
}

ImagePtr OilPaint(const Image* image, unsigned radius, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return OilPaintImage(image, radius, e); });
}

ImagePtr Swirl(const Image* image, double degrees, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return SwirlImage(image, degrees, e); });
}

// With a non-zero amplitude the result is taller than the source, to make room for the displaced
// rows.
ImagePtr Wave(const Image* image, double amplitude, double wavelength, Problem& problem) {
    return Replacing(image, problem,
                     [&](ExceptionInfo* e) { return WaveImage(image, amplitude, wavelength, e); });
}

ImagePtr Edge(const Image* image, double radius, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return EdgeImage(image, radius, e); });
}

// Radius 0 lets the library pick the kernel size for the sigma.
ImagePtr Sharpen(const Image* image, double sigma, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return SharpenImage(image, 0.0, sigma, e); });
}

// The old argument-less ReduceNoiseImage: a 3x3 peak-removing filter.
ImagePtr ReduceNoise(const Image* image, Problem& problem) {
    return Replacing(image, problem,
                     [&](ExceptionInfo* e) { return StatisticImage(image, NonpeakStatistic, 3, 3, e); });
}

ImagePtr Flip(const Image* image, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return FlipImage(image, e); });
}

ImagePtr Flop(const Image* image, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return FlopImage(image, e); });
}

// The border adds to the size on both sides: a rect of 5 by 3 around a 100x80 image gives 110x86.
ImagePtr Border(const Image* image, const RectangleInfo& rect, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return BorderImage(image, &rect, e); });
}

// The library counts the rect's offset on the image's virtual page. Images that came out of
// Replacing have an empty page, so for them it counts from the top left pixel.
ImagePtr Crop(const Image* image, const RectangleInfo& rect, Problem& problem) {
    return Replacing(image, problem, [&](ExceptionInfo* e) { return CropImage(image, &rect, e); });
}

// Zero for both sizes asks for the same size, with the pixels shared until one side is written.
// MagickTrue detaches the copy from any image list the source is in.
ImagePtr Clone(const Image* image, Problem& problem) {
    return Replacing(image, problem,
                     [&](ExceptionInfo* e) { return CloneImage(image, 0, 0, MagickTrue, e); });
}

namespace {

// Rows [from, to) of `source` into `copy`, of the same size, through cache views of this thread's
// own; the index channel (CMYK's black, a palette's entries) with them.
bool CopyPixelRows(const Image* source, Image* copy, std::size_t from, std::size_t to) {
    ExceptionScope error;
    CacheView* in = AcquireVirtualCacheView(source, error.get());
    CacheView* out = AcquireAuthenticCacheView(copy, error.get());
    const std::size_t columns = source->columns;
    // Rows move in bands of 16 at most; a part of 40 rows takes 16, 16 and 8.
    constexpr std::size_t kBand = 16;
    bool copied = in && out;
    for (std::size_t y = from; y < to && copied; y += kBand) {
        const std::size_t rows = std::min(kBand, to - y);
        const PixelPacket* p = GetCacheViewVirtualPixels(in, 0, ssize_t(y), columns, rows, error.get());
        // Queueing skips reading the old pixels, which is right only because the whole band is
        // overwritten next.
        PixelPacket* q = QueueCacheViewAuthenticPixels(out, 0, ssize_t(y), columns, rows, error.get());
        copied = p && q;
        if (!copied)
            break;
        std::memcpy(q, p, columns * rows * sizeof(PixelPacket));
        // The index queues belong to the pixel requests just made, so they must be fetched after
        // them. An image without an index channel gives null here, which is no failure.
        const IndexPacket* pi = GetCacheViewVirtualIndexQueue(in);
        IndexPacket* qi = GetCacheViewAuthenticIndexQueue(out);
        if (pi && qi)
            std::memcpy(qi, pi, columns * rows * sizeof(IndexPacket));
        // The sync hands the band over to the copy's cache; without it the written pixels could be
        // lost.
        copied = SyncCacheViewAuthenticPixels(out, error.get()) != MagickFalse;
    }
    // Failures leave the loop, not the function, so that both views are released here on each
    // path.
    if (in)
        DestroyCacheView(in);
    if (out)
        DestroyCacheView(out);
    return copied;
}

} // namespace

ImagePtr CopyWithOwnPixels(const Image* image, Problem& problem) {
    // A one-pixel clone has everything but the pixels; given the full size, a cache of its own.
    ImagePtr copy = Replacing(image, problem, [&](ExceptionInfo* e) { return CloneImage(image, 1, 1, MagickTrue, e); });
    if (!copy)
        return nullptr;
    // This must finish before the parts start, since they all write into the cache it sets up.
    if (SetImageExtent(copy.get(), image->columns, image->rows) == MagickFalse) {
        ExceptionScope::Fail(problem, &copy->exception, "the copy's pixels could not be had");
        return nullptr;
    }
    // The third argument turns true at 1,048,576 pixels: a 1024x1024 image reaches it, a 1000x1000
    // one does not.
    if (!RunInParts(0, image->rows, image->columns * image->rows >= (std::size_t(1) << 20),
                    [&](std::size_t a, std::size_t b) { return CopyPixelRows(image, copy.get(), a, b); })) {
        // A part's library error ends with its own ExceptionScope, so the caller gets this general
        // reason instead.
        problem.Fail(ProblemKind::OutOfMemory, "the image's pixels could not be copied");
        return nullptr;
    }
    return copy;
}

ImagePtr CloneSized(const Image* image, std::size_t columns, std::size_t rows, Problem& problem) {
    // CloneImage reads zero for both sizes as "same size", so an empty request would return a full
    // copy without this check.
    if (columns == 0 || rows == 0) {
        problem.Fail(ProblemKind::CannotEdit, "an image needs at least one pixel");
        return nullptr;
    }
    ImagePtr result = Replacing(
        image, problem, [&](ExceptionInfo* e) { return CloneImage(image, columns, rows, MagickTrue, e); });
    if (result) {
        // A resized clone's pixels are undefined; start from opaque black.
        const PixelPacket black{0, 0, 0, OpaqueOpacity};
        // The fill below uses the image's background colour, so it has to be set first. The result
        // keeps black as its background, whatever the source had.
        result->background_color = black;
        if (SetImageBackgroundColor(result.get()) == MagickFalse) {
            ExceptionScope::Fail(problem, &result->exception, "the new image could not be filled");
            return nullptr;
        }
    }
    return result;
}

// With grayOnly set, only pixels whose red, green and blue are equal are inverted.
bool Negate(Image* image, bool grayOnly, Problem& problem) {
    return InPlace(image, problem, [&] { return NegateImage(image, grayOnly ? MagickTrue : MagickFalse); });
}

// sharpen true raises the contrast, false lowers it.
bool Contrast(Image* image, bool sharpen, Problem& problem) {
    return InPlace(image, problem, [&] { return ContrastImage(image, sharpen ? MagickTrue : MagickFalse); });
}

bool Equalize(Image* image, Problem& problem) {
    return InPlace(image, problem, [&] { return EqualizeImage(image); });
}

bool Normalize(Image* image, Problem& problem) {
    return InPlace(image, problem, [&] { return NormalizeImage(image); });
}

ColorspaceType ToMagick(ColorSpace space) {
    switch (space) {
    case ColorSpace::Gray:
        return GRAYColorspace;
    case ColorSpace::XYZ:
        return XYZColorspace;
    case ColorSpace::YCC:
        return YCCColorspace;
    case ColorSpace::YIQ:
        return YIQColorspace;
    case ColorSpace::YUV:
        return YUVColorspace;
    case ColorSpace::CMYK:
        return CMYKColorspace;
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about an enumerator without a case.
    return GRAYColorspace;
}

// Afterwards the BGR functions work on the converted channels. For CMYK the blue field holds
// yellow, and black sits in the index channel, which they neither read nor write.
bool ConvertColorSpace(Image* image, ColorSpace space, Problem& problem) {
    return InPlace(image, problem, [&] { return RGBTransformImage(image, ToMagick(space)); });
}

// The buffer needs 3 * count bytes, so 30 for 10 pixels. Opacity is not returned, and on false the
// buffer is untouched.
bool ReadPixelsBGR(const Image* image, long x, long y, std::size_t count, std::uint8_t* bgr) {
    if (!InsideImage(image, x, y, count))
        return false;
    if (count == 0)
        return true;
    ExceptionScope error;
    const PixelPacket* p = GetVirtualPixels(image, x, y, count, 1, error.get());
    if (!p)
        return false;
    for (std::size_t i = 0; i < count; ++i, ++p, bgr += 3) {
        bgr[0] = ScaleQuantumToChar(p->blue);
        bgr[1] = ScaleQuantumToChar(p->green);
        bgr[2] = ScaleQuantumToChar(p->red);
    }
    return true;
}

namespace {

// Sets count pixels of row y from x on, one call of set(packet, i) each.
template <typename Set>
bool ModifyRow(Image* image, long x, long y, std::size_t count, Set set) {
    // The range check has to come first: it rejects a null image, which MakeWritable would
    // dereference.
    if (!InsideImage(image, x, y, count) || !MakeWritable(image))
        return false;
    if (count == 0)
        return true;
    ExceptionScope error;
    // The current pixels are fetched, not just queued, because the setters change only the three
    // colours and the opacity must survive.
    PixelPacket* q = GetAuthenticPixels(image, x, y, count, 1, error.get());
    if (!q)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        set(q[i], i);
    return SyncAuthenticPixels(image, error.get()) != MagickFalse;
}

} // namespace

// Pixel 2 comes from bytes 6, 7 and 8. A byte is multiplied by 257 on the way in, so 128 is stored
// as 32896 and ReadPixelsBGR returns 128 again.
bool WritePixelsBGR(Image* image, long x, long y, std::size_t count, const std::uint8_t* bgr) {
    return ModifyRow(image, x, y, count, [bgr](PixelPacket& q, std::size_t i) {
        q.blue = CharToQuantum(bgr[3 * i]);
        q.green = CharToQuantum(bgr[3 * i + 1]);
        q.red = CharToQuantum(bgr[3 * i + 2]);
    });
}

// The colour arguments run blue, green, red: pure red is 0, 0, 255.
bool FillPixelsBGR(Image* image, long x, long y, std::size_t count, std::uint8_t blue, std::uint8_t green,
                   std::uint8_t red) {
    return ModifyRow(image, x, y, count, [=](PixelPacket& q, std::size_t) {
        q.blue = CharToQuantum(blue);
        q.green = CharToQuantum(green);
        q.red = CharToQuantum(red);
    });
}

} // namespace lumora::ops
