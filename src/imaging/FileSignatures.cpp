#include "imaging/FileSignatures.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace lumora {

bool IsJpegSignature(const std::uint8_t* head, std::size_t size) {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool IsHeifSignature(const std::uint8_t* head, std::size_t size) {
    if (size < 16 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return false;
    const std::size_t box = std::size_t(head[0]) << 24 | std::size_t(head[1]) << 16 | std::size_t(head[2]) << 8 | head[3];
    const std::size_t end = std::min(size, box);
    static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                   "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    // The major brand, then (past the minor version) the compatible ones.
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        const std::string_view brand(reinterpret_cast<const char*>(head + at), 4);
        if (std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands))
            return true;
    }
    return false;
}

bool IsJxlSignature(const std::uint8_t* head, std::size_t size) {
    static constexpr std::uint8_t kContainer[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return (size >= 2 && head[0] == 0xFF && head[1] == 0x0A) ||
           (size >= sizeof kContainer && std::memcmp(head, kContainer, sizeof kContainer) == 0);
}

} // namespace lumora
