// Header readers for the formats whose FreeImage loaders cannot stop after the header (no
// FIF_LOAD_NOPIXELS): enough to learn the claimed size, reading as far as the format needs to find
// its header and no further. And the least number of bytes a file can hold the claimed pixels in.
#include "decoding/PhotoDecoder.h"

#include "core/BigEndian.h"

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
std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// Walks GIF blocks up to the first image descriptor; the loader allocates the
// larger of the logical screen and that frame.
bool PeekGif(std::FILE* f, std::uint64_t& w, std::uint64_t& h) {
    unsigned char head[13];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, "GIF", 3) != 0)
        return false;
    w = Le16(head + 6);
    h = Le16(head + 8);
    if (head[10] & 0x80)
        std::fseek(f, 3L * (2L << (head[10] & 7)), SEEK_CUR);
    // However many extension blocks come first: each takes at least two bytes, so the walk ends.
    for (;;) {
        const int introducer = std::fgetc(f);
        if (introducer == 0x2C) {
            unsigned char desc[9];
            if (std::fread(desc, 1, sizeof desc, f) != sizeof desc)
                return true;
            w = std::max<std::uint64_t>(w, Le16(desc + 4));
            h = std::max<std::uint64_t>(h, Le16(desc + 6));
            return true;
        }
        if (introducer != 0x21 || std::fgetc(f) == EOF)
            return true;
        for (int size; (size = std::fgetc(f)) > 0;)
            std::fseek(f, size, SEEK_CUR);
    }
    return true;
}

// Walks the IFF chunks of a FORM up to the bitmap header.
bool PeekIff(std::FILE* f, std::uint64_t& w, std::uint64_t& h) {
    unsigned char form[12];
    if (std::fread(form, 1, sizeof form, f) != sizeof form || std::memcmp(form, "FORM", 4) != 0)
        return false;
    for (unsigned char chunk[8]; std::fread(chunk, 1, sizeof chunk, f) == sizeof chunk;) {
        const std::uint32_t size = ReadBigEndian32(chunk + 4);
        if (std::memcmp(chunk, "BMHD", 4) == 0) {
            unsigned char bmhd[4];
            if (std::fread(bmhd, 1, sizeof bmhd, f) != sizeof bmhd)
                return false;
            w = ReadBigEndian16(bmhd);
            h = ReadBigEndian16(bmhd + 2);
            return true;
        }
        if (std::fseek(f, long(size) + long(size & 1), SEEK_CUR) != 0)
            return false;
    }
    return false;
}

// The frame size from MHDR, which comes first, and the first embedded image's header, wherever
// it is: the loader decodes that image.
bool PeekMng(std::FILE* f, std::uint64_t& w, std::uint64_t& h) {
    unsigned char head[24];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head + 12, "MHDR", 4) != 0)
        return false;
    w = ReadBigEndian32(head + 16);
    h = ReadBigEndian32(head + 20);
    if (std::fseek(f, long(ReadBigEndian32(head + 8)) + 4 - 8, SEEK_CUR) != 0) // the rest of MHDR and its CRC
        return true;
    for (unsigned char chunk[8]; std::fread(chunk, 1, sizeof chunk, f) == sizeof chunk;) {
        if (std::memcmp(chunk + 4, "IHDR", 4) == 0 || std::memcmp(chunk + 4, "JHDR", 4) == 0) {
            unsigned char size[8];
            if (std::fread(size, 1, sizeof size, f) == sizeof size) {
                w = std::max<std::uint64_t>(w, ReadBigEndian32(size));
                h = std::max<std::uint64_t>(h, ReadBigEndian32(size + 4));
            }
            return true;
        }
        if (std::memcmp(chunk + 4, "MEND", 4) == 0 ||
            std::fseek(f, long(ReadBigEndian32(chunk)) + 4, SEEK_CUR) != 0)
            return true;
    }
    return true;
}

// Walks the JP2 boxes into the header superbox up to the image header.
bool PeekJp2(std::FILE* f, std::uint64_t& w, std::uint64_t& h) {
    for (unsigned char box[8]; std::fread(box, 1, sizeof box, f) == sizeof box;) {
        std::uint64_t length = ReadBigEndian32(box), header = 8;
        if (length == 1) {
            unsigned char wide[8];
            if (std::fread(wide, 1, sizeof wide, f) != sizeof wide)
                return false;
            length = (std::uint64_t(ReadBigEndian32(wide)) << 32) | ReadBigEndian32(wide + 4);
            header = 16;
        }
        if (std::memcmp(box + 4, "ihdr", 4) == 0) {
            unsigned char size[8];
            if (std::fread(size, 1, sizeof size, f) != sizeof size)
                return false;
            h = ReadBigEndian32(size);
            w = ReadBigEndian32(size + 4);
            return true;
        }
        if (std::memcmp(box + 4, "jp2h", 4) == 0)
            continue; // its children follow
        if (length == 0 || length < header || std::fseek(f, long(length - header), SEEK_CUR) != 0)
            return false;
    }
    return false;
}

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

} // namespace

bool PeekHeaderSize(FREE_IMAGE_FORMAT format, std::FILE* f, std::uint64_t& w, std::uint64_t& h) {
    const long start = std::ftell(f);
    if (start < 0)
        return false;
    w = h = 0;
    bool known = false;
    if (format == FIF_GIF) {
        known = PeekGif(f, w, h);
    } else if (format == FIF_LBM) {
        known = PeekIff(f, w, h);
    } else if (format == FIF_MNG) {
        known = PeekMng(f, w, h);
    } else if (format == FIF_JP2) {
        known = PeekJp2(f, w, h);
    } else {
        // XBM's defines may follow long comments; the binary headers sit at the start.
        std::vector<unsigned char> b(format == FIF_XBM ? 1u << 20 : 4096);
        b.resize(std::fread(b.data(), 1, b.size(), f));
        const std::size_t n = b.size();
        const unsigned char* p = b.data();
        switch (format) {
        case FIF_WBMP: {
            std::size_t at = 0;
            std::uint64_t type = 0;
            if (ReadMultiByte(b, at, type) && type == 0 && at < n && !(b[at] & 0x80)) {
                ++at;
                known = ReadMultiByte(b, at, w) && ReadMultiByte(b, at, h);
            }
            break;
        }
        case FIF_SGI:
            if ((known = n >= 10)) {
                w = ReadBigEndian16(p + 6);
                h = ReadBigEndian16(p + 8);
            }
            break;
        case FIF_DDS:
            if ((known = n >= 20)) {
                h = Le32(p + 12);
                w = Le32(p + 16);
            }
            break;
        case FIF_J2K:
            if ((known = n >= 24)) {
                const std::uint32_t x = ReadBigEndian32(p + 8), y = ReadBigEndian32(p + 12);
                const std::uint32_t x0 = ReadBigEndian32(p + 16), y0 = ReadBigEndian32(p + 20);
                w = x > x0 ? x - x0 : 0;
                h = y > y0 ? y - y0 : 0;
            }
            break;
        case FIF_PICT:
            // The frame rectangle follows an optional 512-byte preamble.
            for (std::size_t at : {std::size_t(2), std::size_t(514)}) {
                if (at + 8 > n)
                    continue;
                const auto top = std::int16_t(ReadBigEndian16(p + at)),
                           left = std::int16_t(ReadBigEndian16(p + at + 2));
                const auto bottom = std::int16_t(ReadBigEndian16(p + at + 4)),
                           right = std::int16_t(ReadBigEndian16(p + at + 6));
                w = std::max<std::uint64_t>(w, std::abs(right - left));
                h = std::max<std::uint64_t>(h, std::abs(bottom - top));
                known = true;
            }
            break;
        case FIF_XBM: {
            const std::string text(b.begin(), b.end());
            for (auto [key, out] : {std::pair{"_width", &w}, std::pair{"_height", &h}}) {
                const std::size_t at = text.find(key);
                if (at != std::string::npos)
                    *out = std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
            }
            known = w && h;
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
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    return known;
}

std::uint64_t MinimumFileBytes(FREE_IMAGE_FORMAT format, std::FILE* f, std::uint64_t w, std::uint64_t h,
                               unsigned bitsPerPixel) {
    const long start = std::ftell(f);
    unsigned char p[128] = {};
    const std::size_t n = start < 0 ? 0 : std::fread(p, 1, sizeof p, f);
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    // Bytes of rows of `bits` a pixel, each padded to `align` bytes.
    const auto rows = [&](std::uint64_t bits, std::uint64_t align) {
        return (w * bits + 8 * align - 1) / (8 * align) * align * h;
    };
    // Run-length codings pack at most about 128 pixels into a run of two to five bytes.
    constexpr std::uint64_t kRunLength = 128;
    switch (format) {
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_PFM: // uncompressed; the text forms take more
        return rows(bitsPerPixel, 1);
    case FIF_WBMP:
    case FIF_XBM:
        return rows(1, 1);
    case FIF_TARGA:
        if (n < 18)
            return 0;
        return p[2] >= 9 ? rows(p[16], 1) / kRunLength : rows(p[16], 1);
    case FIF_BMP: {
        // Only uncompressed rows: run-length BMPs may end early by design.
        if (n < 34 || Le32(p + 14) < 40)
            return 0;
        const std::uint32_t compression = Le32(p + 30);
        return compression == 0 || compression == 3 || compression == 6 ? rows(Le16(p + 28), 4) : 0;
    }
    case FIF_RAS:
        if (n < 24)
            return 0;
        return ReadBigEndian32(p + 20) == 2 ? rows(ReadBigEndian32(p + 12), 2) / kRunLength
                                            : rows(ReadBigEndian32(p + 12), 2);
    case FIF_SGI:
        if (n < 12)
            return 0;
        return rows(std::uint64_t(p[3]) * 8 * std::max<std::uint32_t>(1, ReadBigEndian16(p + 10)), 1) /
               (p[2] == 1 ? kRunLength : 1);
    case FIF_PCX:
        if (n < 68)
            return 0;
        return rows(std::uint64_t(p[3]) * p[65], 1) / (p[2] == 1 ? kRunLength : 1);
    default:
        return 0;
    }
}

} // namespace lumora
