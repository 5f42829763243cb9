#pragma once
// Big-endian numbers in file formats (PNG chunks, IFF, JP2 and MNG headers): one read and one
// write, so no parser spells out the shifts again.
#include <cstdint>

namespace lumora {

inline std::uint16_t ReadBigEndian16(const std::uint8_t* p) noexcept {
    return std::uint16_t(p[0] << 8 | p[1]);
}

inline std::uint32_t ReadBigEndian32(const std::uint8_t* p) noexcept {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline void WriteBigEndian32(std::uint8_t* p, std::uint32_t value) noexcept {
    p[0] = std::uint8_t(value >> 24);
    p[1] = std::uint8_t(value >> 16);
    p[2] = std::uint8_t(value >> 8);
    p[3] = std::uint8_t(value);
}

} // namespace lumora
