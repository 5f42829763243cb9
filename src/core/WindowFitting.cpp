/*
 * Works out where the window goes in two steps. FitClientRect picks a view size from the screen
 * and the photo and centres it, bars included, on the screen alone. KeepFrameInside then moves
 * that rectangle to desktop coordinates and shrinks and recentres it if the frame would leave the
 * available area.
 */
#include "core/WindowFitting.h"

#include <algorithm>

namespace lumora {
namespace {

// Double results are truncated toward zero, as every conversion here is.
std::int32_t Trunc(double value) {
    return static_cast<std::int32_t>(value);
}

} // namespace

Rect FitClientRect(std::int32_t screenW, std::int32_t screenH, bool photoPresent, std::int32_t photoW,
                   std::int32_t photoH) {
    // Both limits come from the screen's width: 1920 gives 1593 and then 1194.
    const std::int32_t maxW = Trunc(screenW * 0.83);
    const std::int32_t maxH = Trunc(maxW * 0.75);
    std::int32_t viewW = 0, viewH = 0;

    if (!photoPresent) {
        viewH = Trunc(screenH * 0.75);
        viewW = Trunc(viewH * 1.3333333333333333);
    } else if (photoW < maxW && photoH < maxH) {
        // Narrow photos are enlarged to 200 across, so 100 x 50 is shown at 200 x 100.
        if (photoW < 200) {
            viewW = 200;
            viewH = Trunc((200.0 / photoW) * photoH);
        } else {
            viewW = photoW;
            viewH = photoH;
        }
    } else if (IsPortraitSize(static_cast<std::uint32_t>(photoW), static_cast<std::uint32_t>(photoH))) {
        viewH = maxH;
        viewW = Trunc((static_cast<double>(maxH) / photoH) * photoW);
    } else {
        viewW = maxW;
        viewH = Trunc((static_cast<double>(maxW) / photoW) * photoH);
        // A nearly square photo can still be too tall at full width: with limits 1593 x 1194, 4000
        // x 3900 first gives a height of 1553, then ends as 1224 x 1194.
        if (viewH > maxH) {
            viewH = maxH;
            viewW = Trunc((static_cast<double>(maxH) / photoH) * photoW);
        }
    }

    Rect r;
    r.top = (screenH - (viewH + kBarsAllowance)) / 2;
    r.left = (screenW - viewW) / 2;
    r.bottom = r.top + viewH + kBarsAllowance;
    r.right = r.left + viewW;
    return r;
}

Rect KeepFrameInside(const Rect& client, const Rect& screen, const Rect& available, const FrameMargins& margins) {
    const Rect placed{client.left + screen.left, client.top + screen.top, client.right + screen.left,
                      client.bottom + screen.top};
    if (placed.left - margins.left >= available.left && placed.top - margins.top >= available.top &&
        placed.right + margins.right <= available.right && placed.bottom + margins.bottom <= available.bottom)
        return placed;

    // The view shrinks; the bars and the decorations keep their size.
    const std::int32_t viewW = std::max(1, client.Width());
    // At least 1, as both view sizes are divisors below.
    const std::int32_t viewH = std::max(1, client.Height() - kBarsAllowance);
    const std::int32_t roomW = available.Width() - margins.left - margins.right;
    const std::int32_t roomH = available.Height() - margins.top - margins.bottom - kBarsAllowance;
    // In whole numbers, so that a square stays square.
    std::int32_t w = viewW, h = viewH;
    // Width is fitted first, then height, which can only shrink the view further: 1000 x 800 in a
    // room of 800 x 500 becomes 800 x 640, then 625 x 500. The products are 64-bit so they cannot
    // overflow.
    if (w > roomW) {
        w = std::max(1, roomW);
        h = std::int32_t(std::int64_t(w) * viewH / viewW);
    }
    if (h > roomH) {
        h = std::max(1, roomH);
        w = std::int32_t(std::int64_t(h) * viewW / viewH);
    }
    w = std::max(1, w);
    h = std::max(1, h);

    const std::int32_t frameW = w + margins.left + margins.right;
    const std::int32_t frameH = h + kBarsAllowance + margins.top + margins.bottom;
    Rect r;
    // A frame larger than the area starts at its left edge rather than outside it. The margin is
    // added because the result is the client rectangle, not the frame.
    r.left = available.left + std::max(0, (available.Width() - frameW) / 2) + margins.left;
    r.top = available.top + std::max(0, (available.Height() - frameH) / 2) + margins.top;
    r.right = r.left + w;
    r.bottom = r.top + h + kBarsAllowance;
    return r;
}

} // namespace lumora
