#pragma once
// High-dynamic-range photos (a phone's HDR HEIC or AVIF, an HDR JPEG XL), coded with the PQ or HLG
// transfer of BT.2100, brought to a screen and paper that show up to "SDR white": what the coded
// values mean in light is decoded, the photo's reference white (203 cd/m², BT.2408) becomes white,
// and the highlights above it are rolled off smoothly into the last quarter of the range instead
// of being clipped; the result is coded with the sRGB curve in the photo's own primaries.
#include "colour/PngColour.h"

#include <FreeImage.h>

namespace lumora {

enum class HdrTransfer { Pq, Hlg };

// Tone-maps an RGB16 or RGBA16 bitmap of coded values in place (alpha untouched). `primaries`
// weigh the channels into luminance. False for any other type of bitmap.
bool ToneMapHdr(FIBITMAP* bitmap, HdrTransfer transfer, const Primaries& primaries);

// The luminance weights of RGB in these primaries (the Y row of RGB to XYZ); BT.709's when the
// primaries are not usable.
void LuminanceWeights(const Primaries& primaries, double weights[3]);

} // namespace lumora
