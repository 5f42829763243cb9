#pragma once
// The program's only way to read a photo file's bytes: each read runs in a reader process
// (lumora-reader) under limits, and comes back as a bitmap or image, or as a problem. A reader
// that crashes, runs past its deadline or is cancelled costs a message, never the program.
#include "core/Turn.h"
#include "imaging/PhotoFile.h"
#include "imaging/ReadResults.h"
#include "reading/ReadWaiter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

// A first look at a large JPEG while it is read: decoded smaller in a second reader (its longer
// side at least `size`), it goes to `shown` if it arrives before the photo itself, with the full
// photo's width and height. The photo is read exactly as without it.
struct FirstLook {
    unsigned size = 0;
    std::function<void(DecodedPhoto& look)> shown;
};

// The display bitmap of a file OpenPhotoFile has opened: the file's own depth and palette, its
// metadata and colour profile, a JPEG upright as the camera was held. When it is read, the readers
// it used are not replaced here: the program calls WarmUpReader once the photo is on screen.
DecodeResult ReadDisplayBitmap(FilePtr file, const std::string& path, const FirstLook* firstLook = nullptr);
// The working image of the photo at `path` (see ReadWorkingImage).
ReadImageResult ReadWorkingImageOf(const std::string& path);

// Saving, where the photo file's bytes must be read: what a reader makes of the file at
// `sourcePath`, as the bytes of the file to write (an EncodedResult).
// The JPEG at `sourcePath` turned upright (its Exif orientation) and then by `edits`, without
// decoding it: the compressed blocks turned, every marker kept, Orientation 1 and the thumbnail
// turned along; a copy of the file when nothing needs changing. Fails with CannotSave where a
// turn cannot be done without loss: the caller re-encodes. `width` x `height`: the photo's size.
EncodedResult TurnJpegLosslessly(const std::string& sourcePath, Turn edits, std::uint64_t width,
                                 std::uint64_t height);
// `encoded` (a JPEG, PNG or TIFF Lumora made, `width` x `height`) with the Exif, XMP, IPTC and
// colour profile of the file at `sourcePath`, made true to the new pixels.
EncodedResult CarryMetadataInto(const std::string& sourcePath, const std::vector<std::uint8_t>& encoded,
                                std::uint64_t width, std::uint64_t height);

} // namespace lumora
