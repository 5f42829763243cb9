// Header readers for the formats whose FreeImage loaders cannot stop after the
// header (no FIF_LOAD_NOPIXELS): enough to learn the claimed size, nothing more.
#include "imaging/PhotoDecoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace lumora {
namespace {

std::uint32_t Le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t Be16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}
std::uint32_t Le32(const unsigned char* p) {
    // The top byte is widened before its shift: as a plain int, a value of 0x80 or more would run
    // into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Walks GIF blocks up to the first image descriptor; the loader allocates the
// larger of the logical screen and that frame.
bool PeekGif(std::FILE* f, std::uint64_t& w, std::uint64_t& h) {
    unsigned char head[13];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, "GIF", 3) != 0)
        return false;
    w = Le16(head + 6);
    h = Le16(head + 8);
    // The flag bit announces a global colour table of 3 bytes an entry; the low three bits give
    // its length, so 7 means 3 * 256 = 768 bytes to skip.
    if (head[10] & 0x80)
        std::fseek(f, 3L * (2L << (head[10] & 7)), SEEK_CUR);
    // The cap ends the walk in a file that is an endless run of extensions; the logical screen's
    // size then stands.
    for (int blocks = 0; blocks < 4096; ++blocks) {
        const int introducer = std::fgetc(f);
        if (introducer == 0x2C) {
            unsigned char desc[9];
            if (std::fread(desc, 1, sizeof desc, f) != sizeof desc)
                return true;
            w = std::max<std::uint64_t>(w, Le16(desc + 4));
            h = std::max<std::uint64_t>(h, Le16(desc + 6));
            return true;
        }
        // Anything but an extension, the end of the file included, stops the walk with the
        // screen's size. The second read consumes the extension's label.
        if (introducer != 0x21 || std::fgetc(f) == EOF)
            return true;
        // Sub-blocks are a length byte and that many data bytes. A zero length ends the chain, and
        // so does EOF, which is negative.
        for (int size; (size = std::fgetc(f)) > 0;)
            std::fseek(f, size, SEEK_CUR);
    }
    return true;
}

// Seven bits a byte, highest first, with the top bit set while more follow: 0x81 0x00 gives 128.
// False when the data or the five-byte limit runs out before a final byte.
bool ReadMultiByte(const std::vector<unsigned char>& b, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 5 && at < b.size(); ++i) {
        const unsigned char c = b[at++];
        value = (value << 7) | (c & 0x7F);
        if (!(c & 0x80))
            return true;
    }
    return false;
}

// Finds a 4-byte tag and returns the offset just after it.
std::size_t FindTag(const std::vector<unsigned char>& b, const char* tag, std::size_t from = 0) {
    for (std::size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, tag, 4) == 0)
            return i + 4;
    // Zero can mean "not found" because a match returns at least 4.
    return 0;
}

} // namespace

// Reads from the stream's current position and returns there before reporting. On false, w and h
// are not to be used: they may be untouched, zero or half filled.
bool PeekHeaderSize(FREE_IMAGE_FORMAT format, std::FILE* f, std::uint64_t& w, std::uint64_t& h) {
    const long start = std::ftell(f);
    if (start < 0)
        return false;
    w = h = 0;
    bool known = false;
    if (format == FIF_GIF) {
        known = PeekGif(f, w, h);
    } else {
        std::vector<unsigned char> b(4096);
        // Shrunk to what was really read, so that n bounds the accesses below in a file shorter
        // than the buffer.
        b.resize(std::fread(b.data(), 1, b.size(), f));
        const std::size_t n = b.size();
        const unsigned char* p = b.data();
        switch (format) {
        case FIF_WBMP: {
            std::size_t at = 0;
            std::uint64_t type = 0;
            // Only type 0 is taken, and the fixed header byte after it must have its top bit
            // clear, meaning no extension headers stand before the width.
            if (ReadMultiByte(b, at, type) && type == 0 && at < n && !(b[at] & 0x80)) {
                ++at;
                known = ReadMultiByte(b, at, w) && ReadMultiByte(b, at, h);
            }
            break;
        }
        case FIF_SGI:
            if ((known = n >= 10)) {
                w = Be16(p + 6);
                h = Be16(p + 8);
            }
            break;
        case FIF_DDS:
            if ((known = n >= 20)) {
                h = Le32(p + 12);
                w = Le32(p + 16);
            }
            break;
        case FIF_LBM:
            if (std::size_t at = FindTag(b, "BMHD"); at && at + 8 <= n) {
                // FindTag returns the offset past the tag, where the chunk's four-byte length
                // comes first; the width follows it.
                w = Be16(p + at + 4);
                h = Be16(p + at + 6);
                known = true;
            }
            break;
        case FIF_J2K:
            if ((known = n >= 24)) {
                const std::uint32_t x = Be32(p + 8), y = Be32(p + 12);
                const std::uint32_t x0 = Be32(p + 16), y0 = Be32(p + 20);
                // The size is the grid's far edge less the image's offset: 1000 with an offset of
                // 200 gives 800. An offset past the edge gives 0 instead of wrapping round to a
                // huge unsigned number.
                w = x > x0 ? x - x0 : 0;
                h = y > y0 ? y - y0 : 0;
            }
            break;
        case FIF_JP2:
            if (std::size_t at = FindTag(b, "ihdr"); at && at + 8 <= n) {
                // The box's length stands before its tag, so the fields start right at the offset,
                // height first.
                h = Be32(p + at);
                w = Be32(p + at + 4);
                known = true;
            }
            break;
        case FIF_MNG:
            // The frame header, then the first embedded PNG, which is what loads.
            if (std::size_t at = FindTag(b, "MHDR"); at && at + 8 <= n) {
                w = Be32(p + at);
                h = Be32(p + at + 4);
                known = true;
                if (std::size_t png = FindTag(b, "IHDR", at); png && png + 8 <= n) {
                    w = std::max<std::uint64_t>(w, Be32(p + png));
                    h = std::max<std::uint64_t>(h, Be32(p + png + 4));
                }
            }
            break;
        case FIF_PICT:
            // The frame rectangle follows an optional 512-byte preamble.
            for (std::size_t at : {std::size_t(2), std::size_t(514)}) {
                // Both places are read when the data reaches them and the larger size is kept, so
                // the result can exceed the real frame but not fall below it.
                if (at + 8 > n)
                    continue;
                // Coordinates are signed: a left edge of 0xFFF6 is -10, and with a right edge of
                // 90 the width is 100.
                const auto top = std::int16_t(Be16(p + at)), left = std::int16_t(Be16(p + at + 2));
                const auto bottom = std::int16_t(Be16(p + at + 4)), right = std::int16_t(Be16(p + at + 6));
                w = std::max<std::uint64_t>(w, std::abs(right - left));
                h = std::max<std::uint64_t>(h, std::abs(bottom - top));
                known = true;
            }
            break;
        case FIF_XBM: {
            // The copy gives strtoull the terminating zero that the raw buffer lacks.
            const std::string text(b.begin(), b.end());
            for (auto [key, out] : {std::pair{"_width", &w}, std::pair{"_height", &h}}) {
                const std::size_t at = text.find(key);
                if (at != std::string::npos)
                    *out = std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
            }
            // One dimension is enough; the other stays 0 when its name is missing or no number
            // follows it.
            known = w || h;
            break;
        }
        case FIF_KOALA:
            w = 320;
            h = 200;
            known = true;
            break;
        default:
            break;
        }
    }
    // A short read leaves the end-of-file flag set, and a seek alone would not clear an error
    // flag. The loader can then start from the same place.
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    return known;
}

} // namespace lumora
