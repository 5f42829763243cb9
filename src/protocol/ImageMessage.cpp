/*
 * Takes an ImageMagick image apart into a flat description and raw pixel packets, and builds a new
 * image from them on the other side. The description is copied as plain memory, so both sides must
 * agree on its layout and on the size of PixelPacket. Reading checks the description before it
 * acquires an image, sizes the image before it queues pixels, and gives back null unless the last
 * band has been copied.
 */
#include "protocol/ImageMessage.h"

#include "imaging/PhotoLimits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lumora::wire {
namespace {

constexpr std::uint32_t kImageMagic = 0x4C554D49; // "LUMI"

// Sent byte for byte, so the order and widths of the fields are the format. Enumerations travel as
// 32-bit numbers, to be range-checked before they are cast back.
struct ImageDescription {
    std::uint64_t columns, rows;
    std::uint32_t depth, colorspace, matte, orientation, units, intent;
    double xResolution, yResolution, gamma;
    char magick[64]; // the coder's name
};

} // namespace

int WriteImage(const Image* image, Problem& problem) {
    ImageDescription d{};
    d.columns = image->columns;
    d.rows = image->rows;
    d.depth = std::uint32_t(image->depth);
    d.colorspace = std::uint32_t(image->colorspace);
    d.matte = std::uint32_t(image->matte);
    d.orientation = std::uint32_t(image->orientation);
    d.units = std::uint32_t(image->units);
    d.intent = std::uint32_t(image->rendering_intent);
    d.xResolution = image->x_resolution;
    d.yResolution = image->y_resolution;
    d.gamma = image->gamma;
    // Copies at most 63 characters; the zeroed description supplies the terminator. strnlen keeps
    // the scan inside the image's own array.
    std::string(image->magick, strnlen(image->magick, MaxTextExtent)).copy(d.magick, sizeof d.magick - 1);
    Writer w;
    w.Put(d);
    const std::uint64_t rowBytes = image->columns * sizeof(PixelPacket);
    return WriteMemoryFile(
        kImageMagic, w, rowBytes * image->rows,
        [&](int fd, std::uint64_t offset) {
            ExceptionInfo* error = AcquireExceptionInfo();
            bool written = true;
            // Bands of rows: the image's cache may not be in memory as one block.
            constexpr std::size_t kBand = 64;
            // An image of 150 rows goes out in bands of 64, 64 and 22; the min keeps the last one
            // from asking for rows past the end.
            for (std::size_t y = 0; y < image->rows && written; y += kBand) {
                const std::size_t rows = std::min(kBand, image->rows - y);
                // The pointer belongs to the image's pixel cache and holds good until the next
                // request for pixels, so the band is written before another is fetched. Null ends
                // the loop as a failure.
                const PixelPacket* p = GetVirtualPixels(image, 0, ssize_t(y), image->columns, rows, error);
                written = p && WriteAll(fd, p, rowBytes * rows, offset + rowBytes * y);
            }
            DestroyExceptionInfo(error);
            return written;
        },
        problem);
}

ImagePtr ReadImage(int fd, Problem& problem, Deadline deadline) {
    std::vector<std::uint8_t> description;
    std::uint64_t offset = 0, fileBytes = 0;
    ImageDescription d{};
    if (!OpenMemoryFile(fd, kImageMagic, description, offset, fileBytes) || description.size() != sizeof d) {
        Malformed(problem);
        return nullptr;
    }
    std::memcpy(&d, description.data(), sizeof d);
    // The name came from the other process and may lack a terminator, which the %s below relies
    // on.
    d.magick[sizeof d.magick - 1] = '\0';
    const std::uint64_t rowBytes = d.columns * sizeof(PixelPacket);
    // The order matters: rowBytes * rows is worked out only for dimensions that IsOversize has let
    // through. An unknown colour space is refused outright, because it decides what the pixel
    // values mean.
    if (d.columns == 0 || d.rows == 0 || IsOversize(d.columns, d.rows) || d.depth == 0 || d.depth > 64 ||
        d.colorspace > std::uint32_t(LinearGRAYColorspace) || offset + rowBytes * d.rows > fileBytes) {
        Malformed(problem);
        return nullptr;
    }
    ImagePtr image(AcquireImage(nullptr));
    if (!image || SetImageExtent(image.get(), d.columns, d.rows) == MagickFalse) {
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.");
        return nullptr;
    }
    image->depth = d.depth;
    // Assigning the field converts no pixels; the packets arrive already in the space the writer's
    // image named.
    image->colorspace = ColorspaceType(d.colorspace);
    image->matte = d.matte ? MagickTrue : MagickFalse;
    // Orientation, units and intent outside the known range fall back to 0 instead of failing the
    // read.
    image->orientation =
        OrientationType(d.orientation <= std::uint32_t(LeftBottomOrientation) ? d.orientation : 0);
    image->units = ResolutionType(d.units <= std::uint32_t(PixelsPerCentimeterResolution) ? d.units : 0);
    image->rendering_intent = RenderingIntent(d.intent <= std::uint32_t(RelativeIntent) ? d.intent : 0);
    image->x_resolution = d.xResolution;
    image->y_resolution = d.yResolution;
    image->gamma = d.gamma;
    std::snprintf(image->magick, MaxTextExtent, "%s", d.magick);
    ExceptionInfo* error = AcquireExceptionInfo();
    Copied copied = Copied::All;
    constexpr std::size_t kBand = 64;
    for (std::size_t y = 0; y < d.rows && copied == Copied::All; y += kBand) {
        if (deadline.Cancelled() || deadline.Passed()) {
            copied = deadline.Cancelled() ? Copied::Cancelled : Copied::TooLate;
            break;
        }
        const std::size_t rows = std::min<std::size_t>(kBand, d.rows - y);
        // Queueing gives a buffer to fill without loading its old contents, and the sync commits
        // it to the image's cache. Without the sync the band could be lost.
        PixelPacket* q = QueueAuthenticPixels(image.get(), 0, ssize_t(y), d.columns, rows, error);
        if (!q || !ReadAll(fd, q, rowBytes * rows, offset + rowBytes * y) ||
            SyncAuthenticPixels(image.get(), error) == MagickFalse)
            copied = Copied::Failed;
    }
    DestroyExceptionInfo(error);
    if (copied != Copied::All) {
        // Failed covers both a refused pixel buffer and a failed read here, and both are reported
        // as memory running out.
        NotCopied(copied, problem, "There is not enough memory for a photo of this size.");
        return nullptr;
    }
    return image;
}

} // namespace lumora::wire
