#pragma once
// What a read of a photo file gives: the photo, or the problem that stopped it. The reads
// themselves run in the reader process (see reading/PhotoReader.h).
#include "imaging/Handles.h"
#include "imaging/JpegEncoding.h"
#include "imaging/Problem.h"

namespace lumora {

struct DecodeResult : Problem {
    BitmapPtr bitmap;                       // set exactly when there is no problem
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN; // what the probe found
    JpegEncoding jpeg;                      // how a JPEG was encoded, as far as its header tells
    // The pixels are exactly those of the working image MagickCore would read (a colour JPEG
    // decoded accurately, upright): the working image is made from them. On a first look: the
    // photo's own decode will be, as far as the header tells.
    bool asWorkingImage = false;
};

struct ReadImageResult : Problem {
    ImagePtr image;    // set exactly when there is no problem
    JpegEncoding jpeg; // how a JPEG was encoded, as far as its header tells
    // No problem with the file: the working image is to be made from the display bitmap, which
    // holds what MagickCore would read differently (floating point, CMYK through its profile).
    bool fromDisplayBitmap = false;
};

} // namespace lumora
