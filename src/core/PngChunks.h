#pragma once
// A PNG file's chunks, one at a time: each one's place, length, type and stored CRC, its data on
// request with the CRC checked (zlib's crc32). Every read is checked against the file's end and
// PNG's largest chunk, so a cut or hostile file ends the walk instead of being read past. The
// file may be in memory or read piece by piece, as a decoder's stream is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumora {

// Reads `size` bytes at `offset` from the start of the file into `to`: false when the file has
// fewer.
using ReadAt = std::function<bool(std::uint64_t offset, void* to, std::size_t size)>;

struct PngChunkInfo {
    std::uint64_t offset = 0; // of its length field, from the start of the file
    std::uint32_t length = 0; // of its data
    std::array<char, 4> type{};
    std::uint32_t crc = 0; // as stored after the data

    bool Is(std::string_view name) const noexcept {
        return std::string_view(type.data(), type.size()) == name;
    }
    std::uint64_t DataOffset() const noexcept { return offset + 8; }
    // Just past its CRC: where the next chunk starts.
    std::uint64_t End() const noexcept { return offset + 12 + std::uint64_t(length); }
};

class PngChunkReader {
public:
    explicit PngChunkReader(ReadAt read);
    // The bytes must outlive the reader and stay where they are while it is used.
    explicit PngChunkReader(std::span<const std::uint8_t> file);

    // The next chunk, once its header and CRC have been read: nothing when the file does not
    // start with PNG's signature, after IEND, or when the next chunk is not whole in the file or
    // is longer than PNG allows. So a chunk given always lies inside the file.
    std::optional<PngChunkInfo> Next();

    // The chunk's data; nothing when it cannot be read or its CRC does not match.
    std::optional<std::vector<std::uint8_t>> Data(const PngChunkInfo& chunk) const;

private:
    ReadAt m_read;
    std::uint64_t m_next = 0; // 0 until the signature has been checked
    bool m_done = false;
};

// A whole chunk as it is written into a file: length, type, data and the CRC over type and data.
std::vector<std::uint8_t> MakePngChunk(std::string_view type, std::span<const std::uint8_t> data);

} // namespace lumora
