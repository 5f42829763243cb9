#pragma once
// JPEG XL photos, through libjxl: upright as the codestream's own orientation says, with the
// colour profile of the decoded pixels and their alpha.
#include "decoding/HeifDecoder.h"
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <cstdint>
#include <cstdio>
#include <functional>

namespace lumora {

// The image's size, upright, from its header, without decoding.
bool PeekJxlSize(std::FILE* f, std::uint64_t& width, std::uint64_t& height, Problem& problem);

// The image: 8 bits a channel as a 24-bit (32 with alpha) bitmap, more as 16 bits a channel.
BitmapPtr DecodeJxl(std::FILE* f, Problem& problem);

// The same decode, its pixels written by `place` where the caller wants them (see
// DecodeHeifForPlacing): an HDR image is not decoded, true with no header.
bool DecodeJxlForPlacing(std::FILE* f, BitmapPtr& header, std::function<bool(std::uint8_t*, std::size_t)>& place,
                         Problem& problem);

// The Exif (its TIFF structure) and XMP boxes of a JPEG XL container, Brotli-compressed ones too,
// for a save to carry over (see ContainerMetadata). False when the file cannot be read.
bool ReadJxlMetadata(const std::uint8_t* data, std::size_t size, ContainerMetadata& metadata);

} // namespace lumora
