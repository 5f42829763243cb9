#pragma once
// The program's only way to read a photo file's bytes: each read runs in a reader process
// (lumora-reader) under limits, and comes back as a bitmap or image, or as a problem. A reader
// that crashes, runs past its deadline or is cancelled costs a message, never the program.
#include "imaging/PhotoFile.h"
#include "imaging/ReadResults.h"
#include "reading/ReadWaiter.h"

#include <functional>
#include <string>

namespace lumora {

// A first look at a large JPEG while it is read: decoded smaller in a second reader (its longer
// side at least `size`), it goes to `shown` if it arrives before the photo itself, with the full
// photo's width and height. The photo is read exactly as without it.
struct FirstLook {
    unsigned size = 0;
    std::function<void(DecodeResult& look)> shown;
};

// The display bitmap of a file OpenPhotoFile has opened: the file's own depth and palette, its
// metadata and colour profile, a JPEG upright as the camera was held.
DecodeResult ReadDisplayBitmap(FilePtr file, const std::string& path, const FirstLook* firstLook = nullptr);
// The working image of the photo at `path` (see ReadWorkingImage).
ReadImageResult ReadWorkingImageOf(const std::string& path);

} // namespace lumora
