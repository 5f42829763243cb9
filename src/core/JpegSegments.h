#pragma once
// A JPEG file's marker segments, walked over bytes in memory: SOI, segments with their 2-byte
// lengths, each scan's entropy-coded data up to the next marker that is neither a restart marker
// nor a stuffed 0xFF00, and EOI at the very end. Nothing is decoded; every length is checked
// against the bytes, so a cut or hostile file gives nothing instead of being read past.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumora {

struct JpegSegment {
    std::uint8_t marker = 0; // the byte after 0xFF
    std::size_t offset = 0;  // of its 0xFF, from the start of the file
    // From its 0xFF on: marker, length and data; for SOS, the scan's entropy-coded data too.
    std::size_t size = 0;

    bool IsMetadata() const noexcept { return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE; }
    bool IsFrame() const noexcept { // SOF0..SOF15, less DHT, JPG and DAC
        return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    }
};

// SOI to EOI in order; nothing when the bytes are not one whole JPEG ending at its EOI.
std::optional<std::vector<JpegSegment>> JpegSegments(std::span<const std::uint8_t> file);

// The bytes of one segment.
std::span<const std::uint8_t> SegmentBytes(std::span<const std::uint8_t> file, const JpegSegment& segment);

// Whether two walked files hold the same image: every segment but APPn and COM byte for byte, in
// the same order. What the metadata segments say may differ.
bool SameJpegImage(std::span<const std::uint8_t> a, const std::vector<JpegSegment>& aSegments,
                   std::span<const std::uint8_t> b, const std::vector<JpegSegment>& bSegments);

struct JpegFrameSize {
    std::uint32_t width = 0, height = 0;
};
// The width and height of the file's one frame; nothing when it has none or more than one.
std::optional<JpegFrameSize> FrameSizeOf(std::span<const std::uint8_t> file, const std::vector<JpegSegment>& segments);

} // namespace lumora
