#pragma once
#include "core/SelectionState.h"

#include <cstdint>

namespace lumora {

// The client rectangle wanted on a screen of screenW x screenH for a photo of photoW x photoH
// (photoW == 0 and photoH == 0 when no photo is present). 64 pixels of room for the menu,
// toolbar and status bar are added to the height only.
Rect FitClientRect(std::int32_t screenW, std::int32_t screenH, bool photoPresent, std::int32_t photoW,
                   std::int32_t photoH);

// A square photo counts as landscape.
constexpr bool IsPortraitSize(std::uint32_t width, std::uint32_t height) {
    return width < height;
}

} // namespace lumora
