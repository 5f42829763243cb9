#pragma once
#include <cstdint>

namespace lumora {

// A rectangle in client coordinates; right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;

    constexpr std::int32_t Width() const { return right - left; }
    constexpr std::int32_t Height() const { return bottom - top; }
    constexpr bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The crop box and the red-eye box. The document holds the authoritative copy;
// the view loads it at the start of every mouse or clearing operation and stores it back.
struct SelectionState {
    static constexpr std::int32_t kDefaultCropUnit = 90;

    Rect rcCropLast;
    Rect rcCrop;
    std::int32_t bCropTracking = 0;
    std::int32_t nLastX = 0, nLastY = 0;
    std::int32_t nCropUnit = kDefaultCropUnit;
    Rect rcRedEye;
    Rect rcRedEyeLast;
    std::int32_t nAnchorX = 0, nAnchorY = 0;

    friend constexpr bool operator==(const SelectionState&, const SelectionState&) = default;
};
static_assert(sizeof(SelectionState) == 22 * sizeof(std::int32_t));

} // namespace lumora
