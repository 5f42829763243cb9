#include "imaging/Bitmaps.h"

#include "imaging/ExceptionScope.h"
#include "imaging/MagickOps.h"

namespace lumora {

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

bool CopyImageIntoBitmap(const Image* image, FIBITMAP* bitmap) {
    const std::size_t columns = image->columns, rows = image->rows;
    if (FreeImage_GetBPP(bitmap) != 24 || FreeImage_GetWidth(bitmap) != columns ||
        FreeImage_GetHeight(bitmap) != rows)
        return false;
    for (std::size_t y = 0; y < rows; ++y)
        if (!ops::ReadPixelsBGR(image, 0, long(y), columns, FreeImage_GetScanLine(bitmap, int(rows - 1 - y))))
            return false;
    return true;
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
