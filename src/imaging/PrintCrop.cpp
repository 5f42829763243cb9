/*
 * Crops the image, then lays the cut on a second image of print proportions, moving pixels one row
 * at a time through a BGR buffer. All sizes come from the crop actually returned, not from the
 * rectangle asked for. Both loops place the photo by the same three numbers: margin, skip and
 * copied.
 */
#include "imaging/PrintCrop.h"

#include "imaging/MagickOps.h"

#include <algorithm>
#include <vector>

namespace lumora {

ImagePtr CropForPrint(const Image* image, long x0, long y0, long width, long height, bool portrait,
                      Problem& problem) {
    // Tested while still signed: a negative size cast to size_t would become a huge one.
    if (width <= 0 || height <= 0) {
        problem.Fail(ProblemKind::CannotEdit, "the crop rectangle is empty");
        return nullptr;
    }
    const RectangleInfo rect{static_cast<std::size_t>(width), static_cast<std::size_t>(height), x0, y0};
    ImagePtr crop = ops::Crop(image, rect, problem);
    if (!crop)
        return nullptr;
    // The library may give back less than asked for at the image's edges.
    const long W = static_cast<long>(crop->columns), H = static_cast<long>(crop->rows);
    // The cast drops the fraction: a landscape crop 1000 wide gets a canvas 750 high, and one a
    // single pixel wide gets height 0 and is refused below.
    const long CW = portrait ? static_cast<long>(H * 0.75) : W;
    const long CH = portrait ? H : static_cast<long>(W * 0.75);
    if (CW <= 0 || CH <= 0) {
        problem.Fail(ProblemKind::CannotEdit, "the crop rectangle is too small");
        return nullptr;
    }
    ImagePtr canvas =
        ops::CloneSized(image, static_cast<std::size_t>(CW), static_cast<std::size_t>(CH), problem);
    if (!canvas || !ops::MakeWritable(canvas.get()))
        return nullptr;

    // Along the padded direction: first band, the crop, second band (the wider by one when odd).
    // Where the crop is longer than the canvas, its middle part is taken instead.
    const long cropLength = portrait ? W : H, canvasLength = portrait ? CW : CH;
    // At most one of margin and skip is above zero. A landscape crop of 100 x 60 has a canvas 75
    // high: margin 7, copied 60, and 8 rows left below. One of 100 x 90 has skip 7 and copied 75.
    const long margin = std::max(0L, (canvasLength - cropLength) / 2);
    const long skip = std::max(0L, (cropLength - canvasLength) / 2);
    const long copied = std::min(cropLength, canvasLength);

    std::vector<std::uint8_t> row(static_cast<std::size_t>(std::max(W, CW)) * 3);
    bool ok = true;
    if (!portrait) {
        for (long r = 0; r < CH && ok; ++r) {
            if (r >= margin && r < margin + copied)
                ok = ops::ReadPixelsBGR(crop.get(), 0, skip + r - margin, static_cast<std::size_t>(W),
                                        row.data()) &&
                     ops::WritePixelsBGR(canvas.get(), 0, r, static_cast<std::size_t>(W), row.data());
            else
                ok = ops::FillPixelsBGR(canvas.get(), 0, r, static_cast<std::size_t>(CW), 255, 255, 255);
        }
    } else {
        // Here the bands share each row with the photo, so white goes down first and the crop's
        // columns are written over it.
        for (long r = 0; r < CH && ok; ++r) {
            ok = ops::FillPixelsBGR(canvas.get(), 0, r, static_cast<std::size_t>(CW), 255, 255, 255) &&
                 ops::ReadPixelsBGR(crop.get(), skip, r, static_cast<std::size_t>(copied), row.data()) &&
                 ops::WritePixelsBGR(canvas.get(), margin, r, static_cast<std::size_t>(copied), row.data());
        }
    }
    if (!ok) {
        problem.Fail(ProblemKind::CannotEdit, "the cropped photo could not be composed");
        return nullptr;
    }
    return canvas;
}

} // namespace lumora
