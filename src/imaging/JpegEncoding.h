#pragma once
// What a JPEG was encoded with, read back from its headers, so a re-save can
// keep the photo's quality and chroma subsampling instead of FreeImage's defaults.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lumora {

struct JpegEncoding {
    int quality = 0;     // 1..100 on the IJG scale, as estimated; 0 when unknown
    int subsampling = 0; // JPEG_SUBSAMPLING_444/422/420/411, or 0 when unknown (grey, odd layouts)
};

// Reads the headers at the start of `data`, which may hold only a prefix of the
// file: what lies past its end counts as unknown.
JpegEncoding EstimateJpegEncoding(const std::uint8_t* data, std::size_t size);

// Walks the markers from the stream's current position up to the first scan,
// seeking past everything but the quantisation tables and the frame header.
// The position is restored and the EOF and error flags cleared before it
// returns. A stream that cannot tell its position gives unknown.
JpegEncoding EstimateJpegEncoding(std::FILE* stream);

// FreeImage_Save flags that keep the encoding: the quality (90 when unknown)
// in the low bits, where FreeImage reads an explicit 1..100, and the
// subsampling flag when known.
int JpegSaveFlags(const JpegEncoding& encoding);

} // namespace lumora
