#include "imaging/PngProfileChunk.h"

#include <cstring>
#include <zlib.h>

namespace lumora {
namespace {

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

} // namespace

void InsertPngProfile(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> profile) {
    constexpr std::size_t kIhdrEnd = 8 + 12 + 13;
    if (png.size() < kIhdrEnd || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = std::uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "iCCP", 4) == 0)
            return;
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0 || length > png.size() - at - 8)
            break;
        at += 12 + std::size_t(length);
    }
    uLongf deflated = compressBound(uLong(profile.size()));
    std::vector<std::uint8_t> packed(deflated);
    if (compress2(packed.data(), &deflated, profile.data(), uLong(profile.size()), Z_BEST_COMPRESSION) != Z_OK)
        return;
    static constexpr char kName[] = "ICC Profile"; // the NUL after it ends the name; then method 0
    std::vector<std::uint8_t> chunk;
    PutBigEndian(chunk, std::uint32_t(sizeof kName + 1 + deflated));
    chunk.insert(chunk.end(), {'i', 'C', 'C', 'P'});
    chunk.insert(chunk.end(), kName, kName + sizeof kName);
    chunk.push_back(0);
    chunk.insert(chunk.end(), packed.begin(), packed.begin() + long(deflated));
    PutBigEndian(chunk, std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
    png.insert(png.begin() + long(kIhdrEnd), chunk.begin(), chunk.end());
}

} // namespace lumora
