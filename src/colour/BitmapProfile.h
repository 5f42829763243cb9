#pragma once
// A FreeImage bitmap's ICC profile: what its pixels are, whether the profile fits them, and CMYK
// made true RGB. Used in the reader, where the profile arrives from the file.
#include "colour/ColourTransforms.h"

#include <FreeImage.h>

namespace lumora {

// What a bitmap's pixels hold: Grey for a grey palette or 16-bit grey, Cmyk for FreeImage's
// CMYK-flagged 32 bits, Rgb for the rest; None for no pixels or a type with no colours.
ProfileSpace PixelSpaceOf(FIBITMAP* bitmap);

// The bitmap's profile as bytes (empty when it has none).
ProfileBytes ProfileOf(FIBITMAP* bitmap);

// Gives the bitmap a copy of these profile bytes, replacing any it had.
bool AttachProfile(FIBITMAP* bitmap, ProfileBytes profile);

// Keeps the bitmap's profile only when it fits its pixels (ProfileFits): one lcms2 refuses, or
// of another space, is dropped and the photo drawn as it stands. True when a profile remains.
bool DropUnfitProfile(FIBITMAP* bitmap);
// The same for a bitmap whose pixels are not there yet (FIF_LOAD_NOPIXELS), in the space they
// will have.
bool DropUnfitProfile(FIBITMAP* bitmap, ProfileSpace pixels);

// A 32-bit CMYK bitmap (FreeImage's JPEG_CMYK, 0 = no ink) converted to 24-bit sRGB through its
// own CMYK profile, with no profile attached; null when it has no usable one or memory runs out.
// The caller owns the result.
FIBITMAP* CmykToSrgb(FIBITMAP* cmyk);

} // namespace lumora
