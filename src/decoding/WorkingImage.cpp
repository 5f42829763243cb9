#include "decoding/WorkingImage.h"

#include "imaging/Bitmaps.h"
#include "imaging/ExceptionScope.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/PhotoLimits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace lumora {
namespace {

// Even an uncompressed 16-bit photo at our pixel limit stays below this.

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

// MagickCore's failure: memory, or a file it cannot make sense of.
bool MagickFailed(Problem& r, const ExceptionScope& error) {
    if (error.IsResourceLimit())
        return r.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.",
                      error.Reason());
    return r.Fail(ProblemKind::Damaged, "The photo is damaged or incomplete.", error.Reason());
}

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

bool ReadWholeFile(std::FILE* f, std::vector<unsigned char>& data, Problem& r) {
    struct stat info {};
    if (fstat(fileno(f), &info) != 0)
        return r.Fail(ProblemKind::CannotOpen, PlainError(errno));
    if (std::uint64_t(info.st_size) > kMaxFileBytes)
        return r.Fail(ProblemKind::TooLarge, "The file is too large.");
    try {
        data.resize(std::size_t(info.st_size));
    } catch (const std::bad_alloc&) {
        return r.Fail(ProblemKind::OutOfMemory, "There is not enough memory to read the file.");
    }
    std::rewind(f);
    if (std::fread(data.data(), 1, data.size(), f) != data.size() || std::ferror(f))
        return r.Fail(ProblemKind::CannotOpen, "The file could not be read to its end.");
    return true;
}

ReadImageResult ReadWorkingImage(const std::string& path) {
    Problem opened;
    FilePtr f = OpenPhotoFile(path, opened);
    if (!f)
        return opened;
    ReadImageResult result = ReadWorkingImage(std::move(f));
    if (!result.ok())
        result.problem().path = path;
    return result;
}

ReadImageResult ReadWorkingImage(FilePtr f) {
    return ReadWorkingImage(f.get());
}

ReadImageResult ReadWorkingImage(std::FILE* f) {
    // Keeps the size the header claims, for a problem found after it.
    Problem problem;
    WorkingImageRead read;
    std::vector<unsigned char> data;
    {
        FREE_IMAGE_FORMAT probed = FIF_UNKNOWN, loader = FIF_UNKNOWN;
        if (!CheckPhotoHeader(f, problem, probed, loader))
            return problem;
        // Floating-point pixels: MagickCore at 16 bits would clip them its own way, which would not
        // be what the display bitmap shows. HEIF, AVIF, JPEG XL and camera raw: libheif,
        // libjxl and LibRaw decode them, upright (MagickCore would take a raw for its TIFF preview).
        if (loader == FIF_EXR || loader == FIF_PFM || loader == FIF_HDR || loader == kFifHeif ||
            loader == kFifJxl || loader == FIF_RAW) {
            read.fromDisplayBitmap = true;
            return read;
        }
        if (!ReadWholeFile(f, data, problem))
            return problem;
    }
    read.jpeg = EstimateJpegEncoding(data.data(), data.size());

    ImageInfoPtr info = BlobReadInfo();
    MagickReadScope reading;
    {
        ExceptionScope error;
        ImagePtr header(PingBlob(info.get(), data.data(), data.size(), error.get()));
        if (!header) {
            MagickFailed(problem, error);
            return problem;
        }
        problem.width = header->columns;
        problem.height = header->rows;
        // A CMYK photo with its profile: the display bitmap has it in sRGB through lcms2;
        // MagickCore's own conversion would differ from it by several levels in the shadows.
        // Known from the header, before MagickCore decodes a pixel.
        if (header->colorspace == CMYKColorspace && GetImageProfile(header.get(), "icc")) {
            read.fromDisplayBitmap = true;
            return read;
        }
        if (Image* rest = GetNextImageInList(header.get()); rest)
            DestroyImageList(SplitImageList(header.get()));
    }
    if (IsOversize(problem.width, problem.height)) {
        problem.Fail(ProblemKind::TooLarge, "The photo is too large.");
        return problem;
    }

    ExceptionScope error;
    ImagePtr image(BlobToImage(info.get(), data.data(), data.size(), error.get()));
    if (!image) {
        MagickFailed(problem, error);
        return problem;
    }
    if (GetNextImageInList(image.get()))
        DestroyImageList(SplitImageList(image.get()));
    // Upright as the camera was held, as the display bitmap is decoded (JPEG only, like FreeImage).
    if (LocaleCompare(image->magick, "JPEG") == 0 && image->orientation != UndefinedOrientation &&
        image->orientation != TopLeftOrientation) {
        ImagePtr upright(AutoOrientImage(image.get(), image->orientation, error.get()));
        if (upright) {
            image = std::move(upright);
            image->orientation = TopLeftOrientation;
        }
    }
    // A file's page offset (PNG oFFs, TIFF position, GIF frame) would shift every crop.
    image->page = RectangleInfo{};
    problem.width = image->columns;
    problem.height = image->rows;
    if (problem.width == 0 || problem.height == 0) {
        problem.Fail(ProblemKind::Damaged, "The photo has no pixels.");
        return problem;
    }
    if (IsOversize(problem.width, problem.height)) {
        problem.Fail(ProblemKind::TooLarge, "The photo is too large.");
        return problem;
    }
    // The display copies red, green and blue as they stand, so a CMYK or other
    // non-RGB file must become RGB first.
    if (!IsRgbLike(image->colorspace) &&
        TransformImageColorspace(image.get(), sRGBColorspace) == MagickFalse) {
        problem.Fail(ProblemKind::Damaged, "The photo's colours could not be converted to RGB.",
                     ExceptionScope::Describe(&image->exception, ""));
        return problem;
    }
    read.image = std::move(image);
    return read;
}

} // namespace lumora
