#pragma once
// The display bitmap decoded straight into the memory that carries it to the program, where the
// decoder can lay its pixels out there: a JPEG in colour and upright as stored (libjpeg-turbo
// decodes into place), an HEIF, AVIF or JPEG XL that is not HDR (libheif's and libjxl's rows are
// laid out once, instead of into a bitmap that is then copied). The result is what DecodePhoto
// gives the same file.
#include "decoding/MappedFile.h"
#include "imaging/ReadResults.h"
#include "imaging/RowBands.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace lumora {

struct InPlaceDecode {
    // The bitmap without its pixels. A problem is the answer for the file; ok without a bitmap,
    // it is decoded the usual way (the stream is then where it was).
    DecodeResult described = DecodedPhoto{};
    // One of the two. An HEIF's or JPEG XL's: writes the pixels as the described bitmap holds
    // them, bottom-up rows `pitch` bytes apart. A JPEG's: gives them a band of at most `band` rows
    // at a time (see DecodeJpegInBands). False when it cannot after all (the file is then decoded
    // the usual way).
    std::function<bool(std::uint8_t* pixels, std::size_t pitch)> place;
    std::function<bool(unsigned band, RowBands& bands)> inBands;
    // The pixels placed are the working image's too (a JPEG: see DecodeJpegInBands).
    bool asWorkingImage = false;
};

// `bytes` maps `f` from where its stream stands, and outlives the result.
InPlaceDecode DescribeForDecodeInPlace(std::FILE* f, const MappedFile& bytes);

} // namespace lumora
