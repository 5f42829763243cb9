#pragma once
// Chunk surgery on a PNG Lumora has just encoded.
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

// Gives the PNG an iCCP chunk holding the profile, deflated, right after its IHDR; a PNG that has
// one already, or is not a PNG, is left as it is.
void InsertPngProfile(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> profile);

} // namespace lumora
