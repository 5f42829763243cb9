#pragma once
// Carries a photo's metadata into a file Lumora has just encoded: its Exif, XMP, IPTC and ICC
// profile, made true to the saved pixels. exiv2 reads and writes the blocks; FreeImage's writers
// keep none of them in PNG and TIFF, and lose them in JPEG once an edit has made a new bitmap.
// This parses the photo file's bytes, so it runs in the reader process only.
#include "core/Turn.h"
#include "imaging/Problem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

struct CarryOptions {
    // The saved pixels are the source's stored pixels turned by this (a lossless JPEG turn): the
    // source's Exif thumbnail is turned the same way and kept. Otherwise the pixels were encoded
    // anew and the thumbnail is remade from them (JPEG, at most 160 pixels on its longer side) or
    // dropped (PNG, TIFF). Only a source that had a thumbnail gets one.
    std::optional<Turn> turned;
};

// `target` holds an encoded JPEG, PNG or TIFF; it gets the Exif, XMP, IPTC and ICC profile of
// the photo file `source` (any format exiv2 reads), with Orientation 1 (Exif and XMP), the pixel
// dimensions those of `target`, and the thumbnail as CarryOptions says. A profile whose colour
// space does not fit the target's pixels (an RGB profile on grey pixels, a CMYK one on RGB) is
// left out, and so is the target's own then; so is anything of the source's the target cannot
// hold (tags describing the source's strips, samples or raw data; in a JPEG, Exif past its
// 64 KB segment). Blocks the target already has are replaced by those the source has; a source
// with no metadata leaves `target` as it was.
// False with a reason when exiv2 cannot read the target or write into it (`target` unchanged);
// a damaged source carries what could be read, and nothing when nothing could.
bool CarryMetadata(const std::uint8_t* source, std::size_t sourceSize, std::vector<std::uint8_t>& target,
                   const CarryOptions& options, Problem& problem);

// The Exif orientation (1..8) of a photo file, 0 when it has none or it cannot be read.
unsigned ExifOrientation(const std::uint8_t* data, std::size_t size);

} // namespace lumora
