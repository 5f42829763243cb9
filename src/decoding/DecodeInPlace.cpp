/*
 * Chooses by signature how a file's pixels can be decoded straight into memory given later, and
 * returns the photo's header with a callback that does it. HEIF and JPEG XL go through
 * DescribeDecoded, and anything else is offered to the JPEG path. No pixels are placed here: that
 * waits until the caller runs the callback.
 */
#include "decoding/DecodeInPlace.h"

#include "decoding/HeifDecoder.h"
#include "decoding/JpegDirect.h"
#include "decoding/JxlDecoder.h"
#include "decoding/PhotoDecoder.h"
#include "imaging/FileSignatures.h"

namespace lumora {
namespace {

// HEIF, AVIF and JPEG XL, through their own libraries, after the same header check as ever.
using Placing = bool (*)(std::FILE*, BitmapPtr&, std::function<bool(std::uint8_t*, std::size_t)>&, Problem&);

InPlaceDecode DescribeDecoded(std::FILE* f, FREE_IMAGE_FORMAT format, Placing placing) {
    InPlaceDecode decode;
    Problem problem;
    DecodedPhoto photo;
    // Kept so that the stream can be put back if the file turns out to need the usual way.
    const long start = std::ftell(f);
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    if (!CheckPhotoHeader(f, problem, photo.format, fif)) {
        decode.described = problem;
        return decode;
    }
    BitmapPtr header;
    // The format is compared first, so the placing function runs only on a file the header check
    // also recognised as its own.
    if (fif != format || !placing(f, header, decode.place, problem) || !header) {
        if (problem.Failed()) {
            decode.described = problem;
        } else { // HDR, or another format after all: the usual way
            std::clearerr(f);
            std::fseek(f, start, SEEK_SET);
            // Starting afresh also drops any callback the placing function had already set.
            decode = InPlaceDecode{};
        }
        return decode;
    }
    photo.width = FreeImage_GetWidth(header.get());
    photo.height = FreeImage_GetHeight(header.get());
    photo.bitmap = std::move(header);
    decode.described = std::move(photo);
    return decode;
}

} // namespace

InPlaceDecode DescribeForDecodeInPlace(std::FILE* f, const MappedFile& bytes) {
    const std::uint8_t* data = bytes.Data();
    const std::size_t size = bytes.Size();
    if (IsHeifSignature(data, size))
        return DescribeDecoded(f, kFifHeif, DecodeHeifForPlacing);
    if (IsJxlSignature(data, size))
        return DescribeDecoded(f, kFifJxl, DecodeJxlForPlacing);
    InPlaceDecode decode;
    decode.described = DescribeJpegForDirectDecode(f, data, size);
    if (FIBITMAP* header = decode.described->bitmap.get()) {
        const unsigned width = FreeImage_GetWidth(header);
        const unsigned height = FreeImage_GetHeight(header);
        const std::size_t pitch = FreeImage_GetPitch(header);
        // The sizes are captured as numbers, so the callback does not depend on the header bitmap.
        // The data pointer still needs the mapping to be alive.
        decode.inBands = [data, size, width, height, pitch](unsigned band, RowBands& bands) {
            return DecodeJpegInBands(data, size, width, height, pitch, band, bands);
        };
        decode.asWorkingImage = true;
    }
    return decode;
}

} // namespace lumora
