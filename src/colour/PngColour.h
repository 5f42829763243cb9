#pragma once
// A PNG's colours as its chunks state them: an embedded profile (iCCP), or cHRM (white point and
// primaries) and gAMA (the gamma it was encoded with). FreeImage's PNG loader, as built here, hands
// on no profile at all.
#include "colour/ColourTransforms.h"
#include "core/PngChunks.h"

#include <cstdint>
#include <vector>

namespace lumora {

// The ICC profile of a PNG: its iCCP chunk's, inflated (at most 16 MiB); else the one its cHRM and
// gAMA chunks describe, built with lcms2: grey for a grey PNG, RGB otherwise, a missing cHRM meaning
// sRGB's primaries and white, a missing gAMA sRGB's tone curve (for RGB). Empty for a PNG with an
// sRGB chunk or none of these, or when the chunks are damaged. The walk stops at the first IDAT.
std::vector<std::uint8_t> ProfileFromPngChunks(const ReadAt& read);

// An RGB profile of these chromaticities (x, y each) with sRGB's tone curve: what the colour
// primaries of an HEIF or AVIF file (nclx) describe. Empty for coordinates outside (0, 1).
struct Primaries {
    double white[2], red[2], green[2], blue[2];
};
std::vector<std::uint8_t> ProfileOfPrimaries(const Primaries& primaries);

} // namespace lumora
