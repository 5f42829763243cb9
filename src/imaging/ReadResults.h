#pragma once
// What a read of a photo file gives: the photo, or the problem that stopped it. The reads
// themselves run in the reader process (see reading/PhotoReader.h).
#include "imaging/Handles.h"
#include "imaging/JpegEncoding.h"
#include "imaging/Result.h"

#include <cstdint>
#include <vector>

namespace lumora {

struct DecodedPhoto {
    BitmapPtr bitmap;
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN; // what the probe found
    JpegEncoding jpeg;                      // how a JPEG was encoded, as far as its header tells
    // The pixels are exactly those of the working image MagickCore would read (a colour JPEG
    // decoded accurately, upright): the working image is made from them. On a first look: the
    // photo's own decode will be, as far as the header tells.
    bool asWorkingImage = false;
    // The photo's size; a first look's is the full photo's, not its bitmap's.
    std::uint64_t width = 0, height = 0;
};
using DecodeResult = Result<DecodedPhoto>;

struct WorkingImageRead {
    ImagePtr image;    // none when made from the display bitmap
    JpegEncoding jpeg; // how a JPEG was encoded, as far as its header tells
    // The working image is to be made from the display bitmap, which holds what MagickCore would
    // read differently (floating point, CMYK through its profile).
    bool fromDisplayBitmap = false;
};
using ReadImageResult = Result<WorkingImageRead>;

// A saving job's answer: the bytes of the file to write.
struct EncodedFile {
    std::vector<std::uint8_t> bytes;
    JpegEncoding jpeg;
};
using EncodedResult = Result<EncodedFile>;

} // namespace lumora
