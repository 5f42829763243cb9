#pragma once
// Camera raw files (CR2, CR3, NEF, ARW, DNG, ORF, RW2, RAF, …) through LibRaw: a first look from
// the preview the camera embedded, and the photo itself demosaiced at full size with the camera's
// white balance, in sRGB at 16 bits a channel, upright as the raw's own orientation flag says.
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <cstdint>
#include <cstdio>

namespace lumora {

// What LibRaw learns of a raw from its header.
struct RawHeader {
    std::uint64_t width = 0, height = 0; // of the photo it makes, upright
    std::uint64_t storedWidth = 0, storedHeight = 0; // of the mosaic, and before the orientation
    bool dng = false;
    bool oversize = false; // the photo or the mosaic past the photo limits
};

// Whether the file, from where the stream stands, is a camera raw LibRaw decodes: a DNG, or a file
// naming its camera. The stream is left where it was. LibRaw also takes some TIFFs that are no raw
// (a grey scan naming its scanner): the caller tells those by what else reads them.
bool PeekRaw(std::FILE* f, RawHeader& header);

// The demosaiced photo as an RGB16 bitmap, or null with the problem.
BitmapPtr DecodeRaw(std::FILE* f, Problem& problem);

// The camera's embedded preview, upright, decoded (a JPEG one at the smallest scale that keeps its
// longer side at least `size`). Null when there is none worth showing: one much smaller than
// `size` would say less than the wait for the photo, one of other proportions is not of it.
BitmapPtr DecodeRawPreview(std::FILE* f, unsigned size, Problem& problem);

} // namespace lumora
