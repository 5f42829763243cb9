#pragma once
// Which way up a JPEG was shown. Three libraries read its Exif orientation: FreeImage for the
// display bitmap, MagickCore for the working image (and a browsed photo's bitmap), exiv2 for the
// metadata a save writes. On a damaged Exif block they may read it differently, and then the
// photo on screen is not known to be the file's pixels turned by any one of their answers.
#include <cstddef>
#include <cstdint>

namespace lumora {

// The orientation (1..8; a file without one counts as 1) when all three read the same; false when
// they differ or the data is no JPEG FreeImage reads.
bool AgreedExifOrientation(const std::uint8_t* data, std::size_t size, unsigned& orientation);

} // namespace lumora
