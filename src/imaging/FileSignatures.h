#pragma once
// What a file's first bytes say it is, for the formats FreeImage does not know: enough to choose a
// decoder, or for the program to know that the reader will decode it whole (no bytes are decoded
// here).
#include <cstddef>
#include <cstdint>

namespace lumora {

// A JPEG: a start-of-image marker followed by another marker.
bool IsJpegSignature(const std::uint8_t* head, std::size_t size);
// An ISO media file whose brands are HEIF's or AVIF's (`head`: its first bytes, 64 are plenty).
bool IsHeifSignature(const std::uint8_t* head, std::size_t size);
// A JPEG XL codestream or container.
bool IsJxlSignature(const std::uint8_t* head, std::size_t size);

} // namespace lumora
