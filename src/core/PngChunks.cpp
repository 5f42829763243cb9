/*
 * Walks a PNG chunk by chunk through a read callback, and builds single chunks. Next checks the
 * signature before the first chunk, then reads each chunk's header and stored CRC but not its
 * data; Data fetches the bytes on request and compares the CRC. m_next carries the position
 * between calls, and m_done ends the walk at IEND or at the first failure, after which Next gives
 * nothing more.
 */
#include "core/PngChunks.h"

#include "core/BigEndian.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <zlib.h>

namespace lumora {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxLength = 0x7FFFFFFFu; // PNG's own limit on a chunk's length

// PNG's CRC: over the type, then the data.
std::uint32_t ChunkCrc(const std::array<char, 4>& type, const std::uint8_t* data, std::size_t size) {
    const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), type.size());
    // No data may come as a null pointer, which crc32 takes for a request of its initial value.
    return std::uint32_t(size == 0 ? crc : crc32_z(crc, data, size));
}

} // namespace

PngChunkReader::PngChunkReader(ReadAt read) : m_read(std::move(read)) {}

// The lambda captures the span, not a copy of the bytes, so these must outlive the reader.
PngChunkReader::PngChunkReader(std::span<const std::uint8_t> file)
    : m_read([file](std::uint64_t offset, void* to, std::size_t size) {
          // The offset is tested first so that the subtraction cannot wrap.
          if (offset > file.size() || size > file.size() - offset)
              return false;
          if (size > 0)
              std::memcpy(to, file.data() + offset, size);
          return true;
      }) {}

std::optional<PngChunkInfo> PngChunkReader::Next() {
    if (m_done || !m_read)
        return std::nullopt;
    m_done = true; // until this chunk turns out whole
    if (m_next == 0) {
        std::uint8_t signature[sizeof kSignature];
        if (!m_read(0, signature, sizeof signature) ||
            std::memcmp(signature, kSignature, sizeof kSignature) != 0)
            return std::nullopt;
        m_next = sizeof kSignature;
    }
    std::uint8_t header[8];
    if (!m_read(m_next, header, sizeof header))
        return std::nullopt;
    PngChunkInfo chunk;
    chunk.offset = m_next;
    chunk.length = ReadBigEndian32(header);
    if (chunk.length > kMaxLength)
        return std::nullopt;
    std::memcpy(chunk.type.data(), header + 4, 4);
    // Reading the CRC proves the data before it is in the file too.
    std::uint8_t crc[4];
    if (!m_read(chunk.End() - 4, crc, sizeof crc))
        return std::nullopt;
    chunk.crc = ReadBigEndian32(crc);
    // A first chunk at offset 8 with 13 data bytes takes 25 in all, so the next one starts at 33.
    m_next = chunk.End();
    m_done = chunk.Is("IEND");
    return chunk;
}

std::optional<std::vector<std::uint8_t>> PngChunkReader::Data(const PngChunkInfo& chunk) const {
    std::vector<std::uint8_t> data(chunk.length);
    // The callback is not asked for zero bytes, but an empty chunk still has its CRC checked, over
    // the type alone.
    if (!m_read || (!data.empty() && !m_read(chunk.DataOffset(), data.data(), data.size())) ||
        ChunkCrc(chunk.type, data.data(), data.size()) != chunk.crc)
        return std::nullopt;
    return data;
}

std::vector<std::uint8_t> MakePngChunk(std::string_view type, std::span<const std::uint8_t> data) {
    std::array<char, 4> name{};
    // A shorter type is filled up with zero bytes, a longer one cut to four characters.
    std::memcpy(name.data(), type.data(), std::min(type.size(), name.size()));
    // The 12 are length, type and CRC at 4 bytes each: 13 data bytes make 25, with the CRC at 21.
    std::vector<std::uint8_t> chunk(12 + data.size());
    WriteBigEndian32(chunk.data(), std::uint32_t(data.size()));
    std::memcpy(chunk.data() + 4, name.data(), 4);
    if (!data.empty())
        std::memcpy(chunk.data() + 8, data.data(), data.size());
    WriteBigEndian32(chunk.data() + 8 + data.size(), ChunkCrc(name, data.data(), data.size()));
    return chunk;
}

} // namespace lumora
