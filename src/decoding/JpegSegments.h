#pragma once
// The segments of a JPEG's header, walked as libjpeg's marker reader walks them, for the few
// things read from the bytes themselves (the frame header, the ICC profile's chunks).
#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumora {

enum class JpegWalk {
    Stopped,   // `visit` asked to stop
    Scan,      // the first scan (or EOI) came: the header is over
    Malformed, // no SOI, or a segment runs past the data
};

// From SOI on: fill bytes before a marker are skipped, stray bytes between segments are stepped
// over, markers without a length passed; `visit(marker, body, bodyBytes)` sees each segment that
// has one, and returns false to stop. Every read is checked against `size`. `scanHeaderEnd`, when
// given and the first scan came: where the scan's own header ends (0 when it runs past the data).
JpegWalk WalkJpegHeader(const std::uint8_t* data, std::size_t size,
                        const std::function<bool(std::uint8_t marker, const std::uint8_t* body, std::size_t bodyBytes)>& visit,
                        std::size_t* scanHeaderEnd = nullptr);

} // namespace lumora
