#pragma once
// The one home of pixel copies between FreeImage's bitmaps and MagickCore's images.
#include "imaging/Handles.h"
#include "imaging/PixelMemory.h" // the pool these bitmaps' pixels come from
#include "imaging/Problem.h"

#include "imaging/RowRange.h"

#include <string>

namespace lumora {

// An RGB bitmap of this size: 8 bits a channel (24 or, with alpha, 32), or 16 when `deep` (RGB16,
// RGBA16). Without `pixels` it has none, as FIF_LOAD_NOPIXELS describes a photo: for a decoder
// that lays them out elsewhere. Throws bad_alloc when FreeImage refuses it.
BitmapPtr AllocateRgbBitmap(unsigned width, unsigned height, bool deep, bool alpha, bool pixels);

// A new 24-bit bitmap of this size, its pixels in huge pages (see AllocatePixelMemory), not
// cleared; null when memory runs out.
BitmapPtr AllocateBitmap24(unsigned width, unsigned height);

// A 24-bit copy of any bitmap FreeImage holds: palettes, 16 and 32 bits, 16 bits a channel, and
// the grey and floating-point types scaled to 8 bits. Null when there is no such conversion.
BitmapPtr CopyAs24Bits(FIBITMAP* bitmap);

// Copies the image's pixels (those of `rows` only, when given) into a 24-bit bitmap of its size:
// the image's top row into the bitmap's last stored row (FreeImage stores rows bottom-up). A large
// image is copied on every core. False when a row cannot be read; the rows not yet copied keep
// what they held.
bool CopyImageIntoBitmap(const Image* image, FIBITMAP* bitmap, RowRange rows = {});

// A working image with the display bitmap's pixels, for a file FreeImage decodes but MagickCore
// cannot read. 16 bits a channel and alpha are kept (a palette's transparent colour becomes
// alpha); floating point is taken as FloatsAsSixteenBits makes it; anything else at 8 bits.
// Null with a problem on failure.
ImagePtr ImageFromBitmap(FIBITMAP* bitmap, Problem& problem);

// Whether the fourth byte of a 32-bit bitmap is an alpha channel worth drawing: it varies, or is
// the same value other than 0 (none) and 255 (opaque) everywhere. A fourth byte left at 0, as in
// many 32-bit BMP files, is no transparency; nor is a CMYK bitmap's.
bool FourthByteIsAlpha(FIBITMAP* bitmap);

// Floating-point pixels (RGBF, RGBAF, grey FLOAT), which are linear light, as 16 bits a channel
// for the screen and the edits: clipped to 0..1 and put on the sRGB curve (alpha stays linear).
// The metadata comes along. Null for any other type, or when memory runs out.
BitmapPtr FloatsAsSixteenBits(FIBITMAP* bitmap);
} // namespace lumora
