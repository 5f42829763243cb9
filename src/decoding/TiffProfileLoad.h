#pragma once
// FreeImage 3.18's TIFF loader copies the colour profile from memory libtiff has already freed
// when the file also has an Exif directory (reading that directory frees the first one's tags):
// the profile may come out garbled, and a sanitizer build stops the reader. Such a file is loaded
// from a copy in which the profile's tag is renamed, and the profile attached afterwards from the
// file's own bytes.
#include "imaging/Handles.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace lumora {

// Whether the classic TIFF open at `f` has both a colour profile and an Exif directory in its
// first directory. Reads only that directory; the stream's position is put back.
bool TiffNeedsProfileWorkaround(std::FILE* f);

// In the whole file's bytes: renames the profile's tag in the first directory so that the loader
// passes it by, and gives the profile's bytes. False, with the bytes unchanged, when the
// directory or the profile's place in the file does not check out.
bool HideTiffProfile(std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& profile);

// FreeImage's load from the stream (at its start), with the above for a TIFF that needs it.
BitmapPtr LoadWithFreeImage(FREE_IMAGE_FORMAT fif, std::FILE* f, int flags);

} // namespace lumora
