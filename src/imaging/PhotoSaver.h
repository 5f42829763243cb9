#pragma once
#include "imaging/Handles.h"

#include <string>
#include <string_view>

namespace lumora {

// The format a chosen file name asks for: the (at most) three characters after
// the name's last dot, in any letter case: "bmp" BMP, "tif" TIFF, "png" PNG,
// anything else JPEG. So x.tiff is TIFF and x.pngx PNG.
FREE_IMAGE_FORMAT SaveFormatForName(std::string_view name);

// A name typed without an extension gets ".jpg"; any other name is kept.
// Only the last path component is looked at.
std::string WithDefaultExtension(std::string_view name);

// Writes the bitmap in the format to the path. When the format cannot store
// the bitmap's depth or pixel type, a 24-bit copy is written instead. A new or
// regular file is written to a temporary sibling and renamed into place, so a
// failed save leaves any existing file as it was. False with a reason on failure.
bool SaveBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path,
                std::string& reason);

} // namespace lumora
