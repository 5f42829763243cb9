// The photo as the bytes of its file, in memory: FreeImage for a display bitmap, MagickCore for a
// working image at its own depth. Nothing here touches the disk.
#include "imaging/PhotoSaver.h"

#include "core/Text.h"

#include "imaging/Bitmaps.h"
#include "imaging/ExceptionScope.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/PngProfileChunk.h"
#include "imaging/SaveMessages.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace lumora {
namespace {

using save_text::kNoMemory;
using save_text::kNotEncoded;

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const noexcept { FreeImage_CloseMemory(memory); }
};
using MemoryPtr = std::unique_ptr<FIMEMORY, MemoryDeleter>;

// Whether the format's writer takes this bitmap as it is.
bool CanStore(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (type != FIT_BITMAP)
        return FreeImage_FIFSupportsExportType(format, type) != FALSE;
    if (!FreeImage_FIFSupportsExportBPP(format, int(bpp)))
        return false;
    // JPEG keeps 8 bits only as grey, and has no alpha.
    if (format == FIF_JPEG)
        return bpp == 24 || (bpp == 8 && FreeImage_GetColorType(bitmap) == FIC_MINISBLACK);
    return true;
}

// The photo as the bytes of its file. Nothing touches the disk here.
bool Encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::vector<std::uint8_t>& out,
            Problem& problem) {
    try {
        MemoryPtr memory(FreeImage_OpenMemory());
        if (!memory) {
            problem.Fail(ProblemKind::CannotSave, kNoMemory);
            return false;
        }
        ClearFreeImageMessage();
        errno = 0;
        if (!FreeImage_SaveToMemory(format, bitmap, memory.get(), flags)) {
            // The writers say so in their message when an allocation failed;
            // a failed growth of the memory stream only leaves ENOMEM behind.
            const bool outOfMemory =
                errno == ENOMEM || ContainsIgnoringCase(LastFreeImageMessage(), "memory");
            problem.Fail(ProblemKind::CannotSave, outOfMemory ? kNoMemory : kNotEncoded);
            return false;
        }
        BYTE* data = nullptr;
        DWORD size = 0;
        if (!FreeImage_AcquireMemory(memory.get(), &data, &size) || !data || size == 0) {
            problem.Fail(ProblemKind::CannotSave, kNotEncoded);
            return false;
        }
        out.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        problem.Fail(ProblemKind::CannotSave, kNoMemory);
        return false;
    }
    return true;
}

} // namespace

bool EncodeBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::vector<std::uint8_t>& out,
                  Problem& problem) {
    if (!bitmap || !FreeImage_HasPixels(bitmap))
        return problem.Fail(ProblemKind::CannotSave, "There is no photo to save.");
    BitmapPtr converted;
    if (!CanStore(format, bitmap)) {
        converted = CopyAs24Bits(bitmap);
        if (!converted)
            return problem.Fail(ProblemKind::CannotSave, kNotEncoded);
        bitmap = converted.get();
    }
    return Encode(bitmap, format, flags, out, problem);
}

bool EncodeImage(const Image* image, FREE_IMAGE_FORMAT format, std::span<const std::uint8_t> profile,
                 std::vector<std::uint8_t>& out, Problem& problem) {
    if (!image || image->columns == 0 || image->rows == 0)
        return problem.Fail(ProblemKind::CannotSave, "There is no photo to save.");
    if (format != FIF_PNG && format != FIF_TIFF)
        return problem.Fail(ProblemKind::CannotSave, kNotEncoded);
    const char* magick = format == FIF_PNG ? "PNG" : "TIFF";
    ExceptionScope error;
    // A copy that shares the pixels: what is written is set on it, never on the photo.
    ImagePtr copy(CloneImage(image, 0, 0, MagickTrue, error.get()));
    ImageInfo* info = AcquireImageInfo();
    if (!copy || !info) {
        if (info)
            DestroyImageInfo(info);
        return problem.Fail(ProblemKind::CannotSave, kNoMemory);
    }
    // Pixels and the colour profile only: the metadata is the photo file's, carried over after
    // encoding. No gAMA or cHRM either: beside a profile they say nothing, and without one they
    // would make a plain sRGB photo a pure-gamma one when it is opened again.
    StripImage(copy.get());
    // StripImage leaves out the PNG's iCCP too; the profile given goes in.
    SetImageArtifact(copy.get(), "png:exclude-chunk", "bKGD,caNv,cHRM,eXIf,gAMA,iTXt,sRGB,tEXt,tIME,zTXt,date");
    const bool grey = copy->colorspace == GRAYColorspace || copy->colorspace == LinearGRAYColorspace;
    // A profile for other channels than these (an RGB one on a photo made grey) would be a lie.
    const bool greyProfile = profile.size() >= 20 && std::memcmp(profile.data() + 16, "GRAY", 4) == 0;
    const bool attach = !profile.empty() && greyProfile == grey;
    if (attach) {
        StringInfo* icc = AcquireStringInfo(profile.size());
        SetStringInfoDatum(icc, profile.data());
        SetImageProfile(copy.get(), "icc", icc);
        DestroyStringInfo(icc);
    }
    CopyMagickString(info->magick, magick, MaxTextExtent);
    CopyMagickString(copy->magick, magick, MaxTextExtent);
    copy->filename[0] = '\0';
    info->filename[0] = '\0';
    info->compression = copy->compression = format == FIF_TIFF ? ZipCompression : UndefinedCompression;
    info->quality = copy->quality = 0;
    // What is on screen is the channels as they stand (an edit may have left XYZ or YUV numbers in
    // them): the file holds the same, never the numbers converted back to RGB.
    if (!grey)
        copy->colorspace = sRGBColorspace;
    else
        SetImageType(copy.get(), copy->matte ? GrayscaleMatteType : GrayscaleType);
    copy->depth = copy->depth > 8 ? 16 : 8;
    std::size_t length = 0;
    void* blob = ImageToBlob(info, copy.get(), &length, error.get());
    DestroyImageInfo(info);
    if (!blob || length == 0) {
        if (blob)
            RelinquishMagickMemory(blob);
        return problem.Fail(ProblemKind::CannotSave, error.IsResourceLimit() ? kNoMemory : kNotEncoded,
                            error.Reason());
    }
    try {
        out.assign(static_cast<const std::uint8_t*>(blob), static_cast<const std::uint8_t*>(blob) + length);
        RelinquishMagickMemory(blob);
        // MagickCore's PNG writer leaves out the profile of an image it has read from a file.
        if (format == FIF_PNG && attach)
            InsertPngProfile(out, profile);
    } catch (const std::bad_alloc&) {
        RelinquishMagickMemory(blob);
        return problem.Fail(ProblemKind::CannotSave, kNoMemory);
    }
    return true;
}

} // namespace lumora
