#pragma once
#include "imaging/Bitmaps.h"
#include "imaging/Handles.h"
#include "decoding/PhotoDecoder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lumora {

// Reads a photo file through MagickCore as a working image: one frame, in RGB
// or grey, with no page offset. The path is data: the file's bytes are read here
// and handed over as a blob, so names like "a[1].jpg", "png:b.jpg", "@c.jpg" or
// "100%.jpg" mean exactly that file. The header is checked first, as for the
// display bitmap: a file that is no photo or too large is never read whole.
ReadImageResult ReadWorkingImage(const std::string& path);
// The same for a file OpenPhotoFile has opened already (left open, at an unknown position, by the
// second form).
ReadImageResult ReadWorkingImage(FilePtr file);
ReadImageResult ReadWorkingImage(std::FILE* file);

// The whole of an opened file, from its start, up to 2 GiB (more is no photo Lumora reads). Called
// only once its header has passed, or by a saving job on the photo the program has shown.
bool ReadWholeFile(std::FILE* f, std::vector<unsigned char>& data, Problem& problem);

} // namespace lumora
