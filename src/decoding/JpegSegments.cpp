/*
 * Steps one cursor through a JPEG's markers, handing each segment that has a length to a callback,
 * until the callback declines, a scan or end marker comes, or the bytes run out.
 */
#include "decoding/JpegSegments.h"

namespace lumora {

JpegWalk WalkJpegHeader(const std::uint8_t* data, std::size_t size,
                        const std::function<bool(std::uint8_t, const std::uint8_t*, std::size_t)>& visit,
                        std::size_t* scanHeaderEnd) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return JpegWalk::Malformed;
    std::size_t at = 2;
    while (at < size) {
        if (data[at] != 0xFF) { // stray bytes: libjpeg warns and looks for the next marker
            ++at;
            continue;
        }
        while (at < size && data[at] == 0xFF) // fill bytes
            ++at;
        if (at >= size)
            return JpegWalk::Malformed;
        const std::uint8_t marker = data[at++];
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length: a stuffed zero, TEM, another SOI, a restart marker
        // The big-endian length counts its own two bytes: 00 11 gives 17, so `visit` gets 15 body
        // bytes. 0 stands for fewer than two bytes left.
        const std::size_t length = size - at >= 2 ? std::size_t(data[at]) << 8 | data[at + 1] : 0;
        if (marker == 0xD9 || marker == 0xDA) {
            if (scanHeaderEnd)
                *scanHeaderEnd = marker == 0xDA && length >= 2 && size - at >= length ? at + length : 0;
            return JpegWalk::Scan;
        }
        if (size - at < 2)
            return JpegWalk::Malformed;
        // `at` never passes `size`, so the subtraction cannot wrap, whereas a sum with `length`
        // would need its own check.
        if (length < 2 || size - at < length)
            return JpegWalk::Malformed;
        if (!visit(marker, data + at + 2, length - 2))
            return JpegWalk::Stopped;
        at += length;
    }
    return JpegWalk::Malformed;
}

} // namespace lumora
