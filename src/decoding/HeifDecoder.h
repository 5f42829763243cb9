#pragma once
// HEIF (a phone's HEIC) and AVIF photos, through libheif: the primary image, upright as the
// container's own rotation and mirror say (an Exif orientation is not applied on top), with its
// colour profile (ICC, or the nclx primaries made into one) and its alpha.
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

// The primary image's size as the container states it (after its rotation), without decoding.
bool PeekHeifSize(std::FILE* f, std::uint64_t& width, std::uint64_t& height, Problem& problem);

// The primary image: 8 bits a channel as a 24-bit (32 with alpha) bitmap, more as 16 bits a channel
// (RGB16, RGBA16), the values scaled to the full 16 bits. Null with the problem otherwise.
BitmapPtr DecodeHeif(std::FILE* f, Problem& problem);

// The same decode, with the pixels left for `place` to lay out where the caller wants them:
// `header` is DecodeHeif's bitmap without its pixels, and `place` writes them as that bitmap would
// hold them (bottom-up rows, `pitch` bytes apart). An HDR image is not decoded (its tone mapping
// needs a bitmap of its own): true with no header. False with the problem when the file cannot
// be decoded.
bool DecodeHeifForPlacing(std::FILE* f, BitmapPtr& header, std::function<bool(std::uint8_t*, std::size_t)>& place,
                          Problem& problem);

// The metadata of an HEIF or AVIF file's primary image, for a save to carry over: its Exif (the
// TIFF structure, past the offset HEIF puts before it), its XMP packet and its ICC profile. False
// when the file cannot be read.
struct ContainerMetadata {
    std::vector<std::uint8_t> exif;
    std::string xmp;
    std::vector<std::uint8_t> icc;
};
bool ReadHeifMetadata(const std::uint8_t* data, std::size_t size, ContainerMetadata& metadata);

} // namespace lumora
