#include "imaging/PngProfileChunk.h"

#include "core/PngChunks.h"

#include <algorithm>
#include <optional>

#include <zlib.h>

namespace lumora {

void InsertPngProfile(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> profile) {
    PngChunkReader chunks(png);
    const std::optional<PngChunkInfo> ihdr = chunks.Next();
    if (!ihdr || !ihdr->Is("IHDR"))
        return;
    // The profile belongs before the pixels; one there already stays the only one.
    while (const std::optional<PngChunkInfo> chunk = chunks.Next()) {
        if (chunk->Is("iCCP"))
            return;
        if (chunk->Is("IDAT"))
            break;
    }
    static constexpr char kName[] = "ICC Profile"; // the NUL after it ends the name; then method 0
    uLongf deflated = compressBound(uLong(profile.size()));
    std::vector<std::uint8_t> data(sizeof kName + 1 + deflated);
    if (compress2(data.data() + sizeof kName + 1, &deflated, profile.data(), uLong(profile.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return;
    data.resize(sizeof kName + 1 + deflated);
    std::copy(kName, kName + sizeof kName, data.begin());
    data[sizeof kName] = 0;
    const std::vector<std::uint8_t> chunk = MakePngChunk("iCCP", data);
    png.insert(png.begin() + std::ptrdiff_t(ihdr->End()), chunk.begin(), chunk.end());
}

} // namespace lumora
