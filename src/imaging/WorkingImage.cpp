/*
 * Makes MagickCore images either from a photo file or from a FreeImage bitmap already in memory.
 * The file route loads all the bytes, pings them for the size, decodes them, turns a JPEG upright
 * and converts to RGB where needed. The result starts as Undecodable, so a failure that sets only
 * a reason reports that status; Ok is set last, together with the image. The bitmap route copies
 * row by row and reports failure through its reason string alone.
 */
#include "imaging/WorkingImage.h"

#include "imaging/Bitmaps.h"
#include "imaging/ExceptionScope.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/PhotoLimits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace lumora {
namespace {

// Even an uncompressed 16-bit photo at our pixel limit stays below this.
constexpr std::uint64_t kMaxFileBytes = 2ull << 30;

struct ImageInfoDeleter {
    void operator()(ImageInfo* info) const noexcept { DestroyImageInfo(info); }
};
using ImageInfoPtr = std::unique_ptr<ImageInfo, ImageInfoDeleter>;

// Reading parameters that never look at a file name: the format comes from
// the blob's own bytes, and only the first frame is read.
ImageInfoPtr BlobReadInfo() {
    ImageInfoPtr info(AcquireImageInfo());
    info->filename[0] = '\0';
    info->scene = 0;
    info->number_scenes = 1;
    return info;
}

// Fills data with the file's bytes, or puts the failure in r and returns false. An empty file sets
// only the reason, so the status stays what the caller had.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& data, ReadImageResult& r) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    struct stat info {};
    if (!f || fstat(fileno(f), &info) != 0) {
        r.status = DecodeStatus::CannotOpen;
        // Taken before fclose, which may change errno.
        r.reason = std::strerror(errno);
        if (f)
            std::fclose(f);
        return false;
    }
    bool ok = true;
    // On Linux fopen can open a folder for reading, so the type is checked on the open file.
    if (S_ISDIR(info.st_mode)) {
        r.status = DecodeStatus::CannotOpen;
        r.reason = "it is a folder";
        ok = false;
    } else if (std::uint64_t(info.st_size) > kMaxFileBytes) {
        r.status = DecodeStatus::TooLarge;
        r.reason = "the file is too large";
        ok = false;
    } else {
        data.resize(std::size_t(info.st_size));
        // A file that shrank after fstat gives a short read and fails here; bytes appended since
        // then are not read.
        if (std::fread(data.data(), 1, data.size(), f) != data.size() || std::ferror(f)) {
            r.status = DecodeStatus::CannotOpen;
            r.reason = "the file could not be read";
            ok = false;
        } else if (data.empty()) {
            r.reason = "the file is empty";
            ok = false;
        }
    }
    std::fclose(f);
    return ok;
}

// Tells which colour spaces may stay as they are. Grey ones count, as their red, green and blue
// can be copied like any other's.
bool IsRgbLike(ColorspaceType space) {
    switch (space) {
    case UndefinedColorspace:
    case RGBColorspace:
    case sRGBColorspace:
    case GRAYColorspace:
    case LinearGRAYColorspace:
    case TransparentColorspace:
        return true;
    default:
        return false;
    }
}

} // namespace

ReadImageResult ReadWorkingImage(const std::string& path) {
    ReadImageResult result;
    std::vector<unsigned char> data;
    if (!ReadWholeFile(path, data, result))
        return result;

    ImageInfoPtr info = BlobReadInfo();
    MagickReadScope reading;
    {
        // The ping has a scope of its own: its messages cannot end up in the reason given for the
        // decode, and the header image is gone before the pixels are read.
        ExceptionScope error;
        ImagePtr header(PingBlob(info.get(), data.data(), data.size(), error.get()));
        if (!header) {
            result.reason = error.Reason("the file is not in a format the image library reads");
            return result;
        }
        result.width = header->columns;
        result.height = header->rows;
        // The frames after the first are cut off the list and destroyed here, apart from the one
        // that header owns.
        if (Image* rest = GetNextImageInList(header.get()); rest)
            DestroyImageList(SplitImageList(header.get()));
    }
    // Must come before BlobToImage, which takes the memory for the pixels.
    if (IsOversize(result.width, result.height)) {
        result.status = DecodeStatus::TooLarge;
        result.reason = "the photo is too large";
        return result;
    }

    ExceptionScope error;
    ImagePtr image(BlobToImage(info.get(), data.data(), data.size(), error.get()));
    if (!image) {
        result.reason = error.Reason("the image library could not read the file");
        return result;
    }
    if (GetNextImageInList(image.get()))
        DestroyImageList(SplitImageList(image.get()));
    // Upright as the camera was held, as the display bitmap is decoded (JPEG only, like FreeImage).
    if (LocaleCompare(image->magick, "JPEG") == 0 && image->orientation != UndefinedOrientation &&
        image->orientation != TopLeftOrientation) {
        // A failed turn does not fail the read: the image stays as decoded and keeps its
        // orientation value.
        ImagePtr upright(AutoOrientImage(image.get(), image->orientation, error.get()));
        if (upright) {
            image = std::move(upright);
            // The pixels are upright now; with the old value, whatever honours it later would turn
            // them again.
            image->orientation = TopLeftOrientation;
        }
    }
    // Taken again from the final image, since a quarter turn swaps the sides: 4000 x 3000 in the
    // header can end as 3000 x 4000. The limits are then checked on these.
    result.width = image->columns;
    result.height = image->rows;
    if (result.width == 0 || result.height == 0) {
        result.reason = "the photo has no pixels";
        return result;
    }
    if (IsOversize(result.width, result.height)) {
        result.status = DecodeStatus::TooLarge;
        result.reason = "the photo is too large";
        return result;
    }
    // The display copies red, green and blue as they stand, so a CMYK or other
    // non-RGB file must become RGB first.
    if (!IsRgbLike(image->colorspace) &&
        TransformImageColorspace(image.get(), sRGBColorspace) == MagickFalse) {
        // The transform takes no exception argument and reports in the image's own, so the reason
        // is read from there and not from error.
        result.reason = ExceptionScope::Describe(&image->exception, "colour conversion failed");
        return result;
    }
    result.image = std::move(image);
    result.status = DecodeStatus::Ok;
    return result;
}

ImagePtr ImageFromBitmap(FIBITMAP* bitmap, std::string& reason) {
    if (!bitmap || !FreeImage_HasPixels(bitmap)) {
        reason = "there is no photo to copy";
        return nullptr;
    }
    BitmapPtr converted;
    FIBITMAP* source = bitmap;
    // A 24-bit standard bitmap is read in place. For others, converted owns the copy that source
    // points into, so it has to live until the last row is read.
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 24) {
        converted = CopyAs24Bits(bitmap);
        if (!converted) {
            reason = "the photo's pixel format cannot be converted to RGB";
            return nullptr;
        }
        source = converted.get();
    }
    const unsigned width = FreeImage_GetWidth(source), height = FreeImage_GetHeight(source);
    ImagePtr image(AcquireImage(nullptr));
    if (!image || SetImageExtent(image.get(), width, height) == MagickFalse) {
        reason = image ? ExceptionScope::Describe(&image->exception, "no memory for the image")
                       : "no memory for the image";
        return nullptr;
    }
    ExceptionScope error;
    for (unsigned y = 0; y < height; ++y) {
        // Queued pixels start with undefined contents, so the loop has to set all four channels.
        // The row counts as written only once SyncAuthenticPixels succeeds.
        PixelPacket* q = QueueAuthenticPixels(image.get(), 0, y, width, 1, error.get());
        if (!q) {
            reason = error.Reason("the image's pixels could not be written");
            return nullptr;
        }
        // FreeImage stores the bottom row first.
        const BYTE* src = FreeImage_GetScanLine(source, int(height - 1 - y));
        // The pointer is fetched anew for each row because FreeImage pads rows to 32 bits: 3
        // pixels fill 9 bytes of a 12-byte row.
        for (unsigned x = 0; x < width; ++x, src += 3, ++q) {
            // Widens a byte to the library's full range: with 16-bit quanta, 255 becomes 65535.
            q->red = CharToQuantum(src[FI_RGBA_RED]);
            q->green = CharToQuantum(src[FI_RGBA_GREEN]);
            q->blue = CharToQuantum(src[FI_RGBA_BLUE]);
            q->opacity = OpaqueOpacity;
        }
        if (SyncAuthenticPixels(image.get(), error.get()) == MagickFalse) {
            reason = error.Reason("the image's pixels could not be written");
            return nullptr;
        }
    }
    return image;
}

} // namespace lumora
