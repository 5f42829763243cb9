#pragma once
// What a reader's answer to a saving job must be before its bytes are written as the user's photo:
// the reader parses the photo file, so it may have been taken over and answer anything. These walk
// the answer's structure only (no decoding) and hold it to what was asked.
#include <cstdint>
#include <span>

namespace lumora {

enum class FileKind { Other, Jpeg, Png, Tiff };

// What the first bytes say the file is, as far as a save writes it.
FileKind KindOf(std::span<const std::uint8_t> bytes);

// A whole JPEG (SOI to EOI, every segment in its bounds) of one frame `width` x `height`.
bool IsJpegOfSize(std::span<const std::uint8_t> answer, std::uint64_t width, std::uint64_t height);

// `answer` is `encoded` with only its metadata changed: the same image data byte for byte (a JPEG's
// segments but APPn and COM; a PNG's IHDR, PLTE, tRNS and IDAT chunks; a TIFF's first image: the
// tags that describe its pixels, and its strips or tiles), in a file of the same kind.
bool SameImageData(std::span<const std::uint8_t> encoded, std::span<const std::uint8_t> answer);

} // namespace lumora
