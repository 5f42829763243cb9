#pragma once
// What a file's first bytes say it is, for the formats FreeImage does not know: enough to choose a
// decoder, or for the program to know that the reader will decode it whole (no bytes are decoded
// here).
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora {

// A JPEG: a start-of-image marker followed by another marker.
bool IsJpegSignature(const std::uint8_t* head, std::size_t size);
// An ISO media file whose brands are HEIF's or AVIF's (`head`: its first bytes, 64 are plenty).
bool IsHeifSignature(const std::uint8_t* head, std::size_t size);
// A JPEG XL codestream or container.
bool IsJxlSignature(const std::uint8_t* head, std::size_t size);
// A TIFF, either byte order.
bool IsTiffSignature(const std::uint8_t* head, std::size_t size);
// Canon's CR3, an ISO media file of brand "crx ".
bool IsCanonCr3Signature(const std::uint8_t* head, std::size_t size);
// Likely a camera raw: a raw format's own signature, or a TIFF under a raw file's name. Only a
// hint, for the program to plan its reads; the reader decides.
bool LooksLikeCameraRaw(const std::string& path, const std::uint8_t* head, std::size_t size);

} // namespace lumora
