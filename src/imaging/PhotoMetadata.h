#pragma once
// Keeps a photo's metadata true to its pixels. Lumora's pixels are always
// upright (camera JPEGs are decoded with JPEG_EXIFROTATE) but the bitmap keeps
// the camera's Exif, which FreeImage writes back as it was: a saved photo would
// be turned a second time by every viewer, and after an edit the thumbnail and
// the pixel dimensions would describe the old picture.
#include "imaging/Handles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// Before a save: orientation top-left, no thumbnail, pixel dimensions the
// bitmap's own, in every place FreeImage writes them from (the raw Exif block,
// the Exif tag models, the XMP packet and the bitmap's thumbnail). A raw Exif
// block too damaged to patch safely is dropped. Everything else is kept.
void MatchMetadataToPixels(FIBITMAP* bitmap);

// The raw-block part of the above, on an APP1 payload ("Exif\0\0" and a TIFF
// structure, either byte order): IFD0's Orientation set to 1, IFD1 unlinked
// and its JPEG thumbnail zeroed (or cut off when it ends the block), the Exif
// IFD's PixelXDimension/PixelYDimension set. False, with the block unchanged,
// when the structure is damaged (offsets outside it, IFDs that overlap or
// point to themselves, unexpected types on those tags).
// Whether the bitmap came with anything a save carries over: Exif, XMP, IPTC, comments or a
// colour profile.
bool HasMetadata(FIBITMAP* bitmap);

// Sets an ASCII tag (Make, Model) in the bitmap's main Exif model, for a decoder whose format
// FreeImage does not read: the Information dialog shows it, and a save knows there is metadata
// to carry over from the file. FreeImage's writers never write these tags themselves.
void SetExifText(FIBITMAP* bitmap, const char* key, const std::string& value);

bool MatchExifBlockToPixels(std::vector<std::uint8_t>& block, std::uint32_t width, std::uint32_t height);

} // namespace lumora
