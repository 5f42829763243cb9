#pragma once
#include "imaging/Handles.h"
#include "imaging/PhotoDecoder.h"

#include <string>

namespace lumora {

struct ReadImageResult {
    ImagePtr image;                  // set exactly when status is Ok
    DecodeStatus status = DecodeStatus::Undecodable;
    std::string reason;
    std::uint64_t width = 0, height = 0;
};

// Reads a photo file through MagickCore as a working image: one frame, in RGB
// or grey. The path is data: the file's bytes are read here and handed over
// as a blob, so names like "a[1].jpg", "png:b.jpg", "@c.jpg" or "100%.jpg"
// mean exactly that file. Oversize photos are refused after a header-only ping.
ReadImageResult ReadWorkingImage(const std::string& path);

// A working image with the display bitmap's pixels, for a file FreeImage
// decodes but MagickCore cannot read. Any depth; null with a reason on failure.
ImagePtr ImageFromBitmap(FIBITMAP* bitmap, std::string& reason);

} // namespace lumora
