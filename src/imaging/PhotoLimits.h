#pragma once
#include <cstdint>

namespace lumora {

// The largest photo Lumora takes on: beyond this a decode, and every edit
// copy after it, would need gigabytes.
inline constexpr std::uint64_t kMaxPhotoSide = 16000;
inline constexpr std::uint64_t kMaxPhotoPixels = 200'000'000;
// The largest file a decoder reads whole.
inline constexpr std::uint64_t kMaxFileBytes = 2ull << 30;

constexpr bool IsOversize(std::uint64_t width, std::uint64_t height) {
    return width > kMaxPhotoSide || height > kMaxPhotoSide || width * height > kMaxPhotoPixels;
}

} // namespace lumora
