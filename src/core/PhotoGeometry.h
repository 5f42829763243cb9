#pragma once
// Mapping the on-screen boxes onto the working image's pixels.
#include "core/SelectionState.h"

#include <cstdint>

namespace lumora {

// Crop For Print: the crop rectangle in image pixels and the white 4:3 canvas it goes on.
struct CropPlan {
    std::int32_t x0, y0, x1, y1; // x1, y1 clamped to the image
    std::int32_t W, H;           // the crop's size
    std::int32_t CW, CH;         // the canvas' size
    bool portrait;               // white bands left and right instead of above and below

    // First white band, in rows (landscape) or columns (portrait); negative when the crop does
    // not fit the canvas along the padded direction.
    std::int32_t Margin() const { return portrait ? (CW - W) / 2 : (CH - H) / 2; }
};

// Maps a box of a client area cw x ch onto an image of cols x rows. The box must lie inside the
// client area and not be empty.
CropPlan PlanCropForPrint(const Rect& box, std::int32_t cw, std::int32_t ch, std::int32_t cols,
                          std::int32_t rows, bool portrait);

// Red-eye reduction: the circle for a box, widened by half a pixel on every side.
struct RedEyeCircle {
    std::int32_t cx, cy, radius;
    friend bool operator==(const RedEyeCircle&, const RedEyeCircle&) = default;
};
RedEyeCircle MapRedEyeBox(const Rect& box, std::int32_t cw, std::int32_t ch, std::int32_t cols,
                          std::int32_t rows);

// A box is usable when it lies inside the client area (its right and bottom may touch the edge).
constexpr bool InsideClient(const Rect& r, std::int32_t cw, std::int32_t ch) {
    return r.left >= 0 && r.top >= 0 && r.right <= cw && r.bottom <= ch;
}

} // namespace lumora
