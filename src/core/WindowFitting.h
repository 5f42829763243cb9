#pragma once
#include "core/SelectionState.h"

#include <cstdint>

namespace lumora {

// Room for the menu, toolbar and status bar, added to the view's height only.
constexpr std::int32_t kBarsAllowance = 64;

// The client rectangle wanted on a screen of screenW x screenH for a photo of photoW x photoH
// (photoW == 0 and photoH == 0 when no photo is present), relative to the screen's corner.
Rect FitClientRect(std::int32_t screenW, std::int32_t screenH, bool photoPresent, std::int32_t photoW,
                   std::int32_t photoH);

// What the window manager adds around the client rectangle.
struct FrameMargins {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend constexpr bool operator==(const FrameMargins&, const FrameMargins&) = default;
};

// Puts a client rectangle from FitClientRect on a screen whose corner is at screen.left/top (desktop
// coordinates) and whose panels and docks leave `available`. Where the frame, margins included,
// lies wholly inside the available area it stays exactly where the arithmetic put it. Otherwise
// the view (the client less the bars' allowance) is scaled down, keeping its proportions, until
// the frame fits, and the frame is centred in the available area.
Rect KeepFrameInside(const Rect& client, const Rect& screen, const Rect& available, const FrameMargins& margins);

// A square photo counts as landscape.
constexpr bool IsPortraitSize(std::uint32_t width, std::uint32_t height) {
    return width < height;
}

} // namespace lumora
