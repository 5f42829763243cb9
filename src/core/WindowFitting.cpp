#include "core/WindowFitting.h"

namespace lumora {
namespace {

// Double results are truncated toward zero, as every conversion here is.
std::int32_t Trunc(double value) {
    return static_cast<std::int32_t>(value);
}

} // namespace

Rect FitClientRect(std::int32_t screenW, std::int32_t screenH, bool photoPresent, std::int32_t photoW,
                   std::int32_t photoH) {
    const std::int32_t maxW = Trunc(screenW * 0.83);
    const std::int32_t maxH = Trunc(maxW * 0.75);
    std::int32_t viewW = 0, viewH = 0;

    if (!photoPresent) {
        viewH = Trunc(screenH * 0.75);
        viewW = Trunc(viewH * 1.3333333333333333);
    } else if (photoW < maxW && photoH < maxH) {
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
        if (viewH > maxH) {
            viewH = maxH;
            viewW = Trunc((static_cast<double>(maxH) / photoH) * photoW);
        }
    }

    Rect r;
    r.top = (screenH - (viewH + 64)) / 2;
    r.left = (screenW - viewW) / 2;
    r.bottom = r.top + viewH + 64;
    r.right = r.left + viewW;
    return r;
}

} // namespace lumora
