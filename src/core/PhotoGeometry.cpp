/*
 * Scales boxes from client coordinates to image pixels, each axis by its own factor, and cuts
 * fractions off toward zero. Both mappings divide by the client size, so cw and ch must not be
 * zero.
 */
#include "core/PhotoGeometry.h"

#include <algorithm>

namespace lumora {
namespace {

std::int32_t Trunc(double v) {
    return static_cast<std::int32_t>(v);
}

} // namespace

CropPlan PlanCropForPrint(const Rect& box, std::int32_t cw, std::int32_t ch, std::int32_t cols,
                          std::int32_t rows, bool portrait) {
    const double sx = static_cast<double>(cols) / cw;
    const double sy = static_cast<double>(rows) / ch;
    CropPlan p{};
    p.x0 = Trunc(box.left * sx);
    p.y0 = Trunc(box.top * sy);
    p.x1 = std::min(Trunc(box.right * sx), cols);
    p.y1 = std::min(Trunc(box.bottom * sy), rows);
    p.W = p.x1 - p.x0;
    p.H = p.y1 - p.y0;
    p.portrait = portrait;
    if (portrait) {
        p.CH = p.H;
        p.CW = Trunc(p.H * 0.75);
    } else {
        p.CW = p.W;
        // The crop keeps its width here: 1200 x 800 gets a canvas of 1200 x 900, which leaves a
        // Margin of 50 rows.
        p.CH = Trunc(p.W * 0.75);
    }
    return p;
}

RedEyeCircle MapRedEyeBox(const Rect& box, std::int32_t cw, std::int32_t ch, std::int32_t cols,
                          std::int32_t rows) {
    const double sx = static_cast<double>(cols) / cw;
    const double sy = static_cast<double>(rows) / ch;
    const std::int32_t x0 = Trunc(box.left * sx - 0.5);
    const std::int32_t y0 = Trunc(box.top * sy - 0.5);
    const std::int32_t x1 = Trunc(box.right * sx + 0.5);
    const std::int32_t y1 = Trunc(box.bottom * sy + 0.5);
    // The longer side sets the radius. At a scale of 4, a box from 100 to 110 on both axes gives
    // 399 and 440, so centre 419 and radius 20.
    return {(x0 + x1) / 2, (y0 + y1) / 2, std::max(y1 - y0, x1 - x0) / 2};
}

} // namespace lumora
