#pragma once
// The display bitmap of a JPEG, decoded by libjpeg-turbo straight into the memory that carries it
// to the program: FreeImage would decode into a bitmap of its own (allocated, cleared, written),
// which the reader then copies. Only what FreeImage would decode the same way takes this path.
#include "imaging/Handles.h"
#include "imaging/ReadResults.h"
#include "imaging/RowBands.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lumora {

// The JPEG at `f`, whose bytes from where the stream stands are `data` (its header checked),
// described as FreeImage's own decode would give it (size, metadata, profile, thumbnail,
// encoding) but without pixels, when its pixels can be decoded
// straight into place: in colour (no grey, CMYK or YCCK) and upright as stored (no Exif turn to
// make). Otherwise no bitmap, and the stream is where it was.
DecodedPhoto DescribeJpegForDirectDecode(std::FILE* f, const std::uint8_t* data, std::size_t size);

// libjpeg-turbo's decode of the JPEG in `jpeg`, its rows given to `bands` in bands of at most
// `band` rows: blue, green and red, `pitch` bytes apart, as a 24-bit FreeImage bitmap holds them;
// with the accurate DCT and smoothed chroma that MagickCore's decode uses, so the pixels are
// exactly those of the working image MagickCore would read (FreeImage's default, the fast DCT
// without smoothing, is a little off them). False when it is not `width` x `height` in colour, or
// libjpeg has anything to say about it, even a warning: the caller then decodes the usual way.
bool DecodeJpegInBands(const std::uint8_t* jpeg, std::size_t bytes, unsigned width, unsigned height,
                       std::size_t pitch, unsigned band, RowBands& bands);

} // namespace lumora
