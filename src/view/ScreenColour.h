#pragma once
#include <cstdint>
#include <vector>

namespace lumora {

// The screen's ICC profile as a colour manager publishes it on X11 (the root window's
// _ICC_PROFILE property), read once, at the first photo that has a profile of its own. Empty,
// meaning sRGB, on any other platform (offscreen included), when no colour manager set one, or
// when lcms2 cannot convert into it.
const std::vector<std::uint8_t>& ScreenProfile();

} // namespace lumora
