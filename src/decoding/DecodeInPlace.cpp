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
    DecodeResult& result = decode.described;
    const long start = std::ftell(f);
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    if (!CheckPhotoHeader(f, result, result.format, fif))
        return decode;
    BitmapPtr header;
    if (fif != format || !placing(f, header, decode.place, result) || !header) {
        if (!result) { // HDR, or another format after all: the usual way
            std::clearerr(f);
            std::fseek(f, start, SEEK_SET);
            decode = InPlaceDecode{};
        }
        return decode;
    }
    result.width = FreeImage_GetWidth(header.get());
    result.height = FreeImage_GetHeight(header.get());
    result.bitmap = std::move(header);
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
    if (decode.described.bitmap) {
        const unsigned width = FreeImage_GetWidth(decode.described.bitmap.get());
        const unsigned height = FreeImage_GetHeight(decode.described.bitmap.get());
        const std::size_t pitch = FreeImage_GetPitch(decode.described.bitmap.get());
        decode.inBands = [data, size, width, height, pitch](unsigned band, RowBands& bands) {
            return DecodeJpegInBands(data, size, width, height, pitch, band, bands);
        };
        decode.asWorkingImage = true;
    }
    return decode;
}

} // namespace lumora
