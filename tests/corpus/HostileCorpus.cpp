/*
 * Builds whole image files in memory as byte vectors, most of them from one small painted scene,
 * then derives damaged copies and false headers from them. The scene goes through a library
 * encoder or a writer that lays out the format byte by byte, and an encoder that fails yields an
 * empty vector, which is dropped from the seeds. Samples ties it together: it takes the seeds in
 * order, damages each with a random engine seeded from the seed's position, and appends the lies.
 * The order of the seeds is therefore part of the result: moving or dropping one changes the
 * damage to those after it.
 */
#include "HostileCorpus.h"

#include "DngWriter.h"
#include "imaging/Handles.h"

#include <jxl/encode.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace lumora::corpus {
namespace {

// The writers below lean on this size. A width of 24 fills whole bytes at one bit a pixel, gives
// even 72-byte RGB rows that need no padding, and fits one PackBits literal run, which holds at
// most 128 bytes.
constexpr int kWidth = 24, kHeight = 16;

using Bytes = std::vector<std::uint8_t>;

// Within 24 x 16 the largest value is 23 * 10 + 15 = 245. Larger pictures wrap in the cast: at
// (26, 0) 260 becomes 4, which gives them hard edges.
std::uint8_t Red(int x, int y) {
    return std::uint8_t(x * 10 + y);
}
std::uint8_t Green(int x, int y) {
    return std::uint8_t(y * 15 + x / 8);
}
std::uint8_t Blue(int x, int y) {
    return std::uint8_t((x + y) * 5);
}

// FreeImage stores rows bottom first, so the scene's row 0 goes to scan line height - 1. The
// FI_RGBA offsets hide the platform's channel order.
BitmapPtr Colour(int width = kWidth, int height = kHeight) {
    BitmapPtr b(FreeImage_Allocate(width, height, 24));
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(b.get(), height - 1 - y);
        for (int x = 0; x < width; ++x, row += 3) {
            row[FI_RGBA_RED] = Red(x, y);
            row[FI_RGBA_GREEN] = Green(x, y);
            row[FI_RGBA_BLUE] = Blue(x, y);
        }
    }
    return b;
}

// Empty output means failure, whether the bitmap is null because a conversion failed or the plugin
// refused to save it; Seeds relies on that to skip the entry.
Bytes Encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags) {
    Bytes out;
    if (!bitmap)
        return out;
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (FreeImage_SaveToMemory(format, bitmap, memory, flags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        // The pointer leads into the memory stream's own buffer, so the bytes must be copied out
        // before the stream is closed.
        FreeImage_AcquireMemory(memory, &data, &size);
        out.assign(data, data + size);
    }
    FreeImage_CloseMemory(memory);
    return out;
}

// The highest byte goes first and bits above the sixteenth are dropped: 474 is appended as 01 DA.
void Put16BE(Bytes& b, unsigned v) {
    b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}
void Put32BE(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
// The lowest byte goes first: 23 is appended as 17 00.
void Put16LE(Bytes& b, unsigned v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}
void Put32LE(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

// ZSoft PCX, 24 bits in three planes, run-length coded.
Bytes Pcx() {
    Bytes b{10, 5, 1, 8};
    // The window's corners are inclusive, so a width of 24 is written as 0 to 23.
    Put16LE(b, 0), Put16LE(b, 0), Put16LE(b, kWidth - 1), Put16LE(b, kHeight - 1), Put16LE(b, 72),
        Put16LE(b, 72);
    b.resize(b.size() + 48, 0);
    b.push_back(0);
    b.push_back(3);
    Put16LE(b, kWidth);
    Put16LE(b, 1);
    // Pixel data starts at byte 128; the fields so far take 70 bytes and zeros fill the rest.
    b.resize(128, 0);
    for (int y = 0; y < kHeight; ++y)
        for (auto channel : {Red, Green, Blue})
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t v = channel(x, y);
                // A byte with both top bits set is read as a run count, so such a sample needs a
                // run of one in front of it: 200 is written as C1 C8, while 100 stands alone.
                if ((v & 0xC0) == 0xC0)
                    b.push_back(0xC1);
                b.push_back(v);
            }
    return b;
}

// Sun raster, 24 bits, standard type.
Bytes SunRaster() {
    Bytes b;
    Put32BE(b, 0x59A66A95), Put32BE(b, kWidth), Put32BE(b, kHeight), Put32BE(b, 24);
    // The data length is 24 * 16 * 3 = 1152. The two zeros at the end declare that no colour map
    // stands between header and pixels.
    Put32BE(b, kWidth * kHeight * 3), Put32BE(b, 1), Put32BE(b, 0), Put32BE(b, 0);
    // The standard type stores blue first. Its rows are padded to 16 bits, which 72 bytes already
    // satisfy; an odd width would need a pad byte here.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            b.insert(b.end(), {Blue(x, y), Green(x, y), Red(x, y)});
    return b;
}

// SGI image, verbatim, three channels.
Bytes Sgi() {
    Bytes b;
    Put16BE(b, 474);
    b.push_back(0);
    b.push_back(1);
    Put16BE(b, 3), Put16BE(b, kWidth), Put16BE(b, kHeight), Put16BE(b, 3);
    Put32BE(b, 0), Put32BE(b, 255);
    // The header has a fixed size of 512 bytes, of which 20 are filled above.
    b.resize(512, 0);
    // Each channel is a whole plane of its own, with the bottom row first, hence the downward
    // loop.
    for (auto channel : {Red, Green, Blue})
        for (int y = kHeight - 1; y >= 0; --y)
            for (int x = 0; x < kWidth; ++x)
                b.push_back(channel(x, y));
    return b;
}

// Amiga IFF ILBM, 8 bitplanes with a grey palette, uncompressed.
Bytes Ilbm() {
    Bytes body;
    // A bitplane row is rounded up to 16-bit words: (24 + 15) / 16 * 2 = 4 bytes, one more than
    // the pixels need. The test against kWidth below leaves the bits of that extra byte at zero.
    const int rowBytes = (kWidth + 15) / 16 * 2;
    for (int y = 0; y < kHeight; ++y)
        for (int plane = 0; plane < 8; ++plane)
            for (int i = 0; i < rowBytes; ++i) {
                std::uint8_t bits = 0;
                // Gathers one bit from each of eight neighbouring pixels, the leftmost in the high
                // bit. Red(1, 0) is 10, binary 1010, so that pixel sets 0x40 in planes 1 and 3 and
                // in no other.
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = i * 8 + bit;
                    if (x < kWidth && (Red(x, y) >> plane) & 1)
                        bits |= std::uint8_t(0x80 >> bit);
                }
                body.push_back(bits);
            }
    Bytes chunks;
    chunks.insert(chunks.end(), {'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'});
    // The fields up to the page size must add up to these 20 bytes, or a reader looks for the next
    // chunk in the wrong place.
    Put32BE(chunks, 20);
    Put16BE(chunks, kWidth), Put16BE(chunks, kHeight), Put16BE(chunks, 0), Put16BE(chunks, 0);
    chunks.insert(chunks.end(), {8, 0, 0, 0});
    Put16BE(chunks, 0);
    chunks.insert(chunks.end(), {1, 1});
    Put16BE(chunks, kWidth), Put16BE(chunks, kHeight);
    chunks.insert(chunks.end(), {'C', 'M', 'A', 'P'});
    Put32BE(chunks, 768);
    for (int i = 0; i < 256; ++i)
        chunks.insert(chunks.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
    chunks.insert(chunks.end(), {'B', 'O', 'D', 'Y'});
    Put32BE(chunks, std::uint32_t(body.size()));
    chunks.insert(chunks.end(), body.begin(), body.end());
    Bytes b{'F', 'O', 'R', 'M'};
    // The outer length covers everything after itself, including the ILBM tag, so the chunks are
    // collected first: 4 + 28 + 776 + 520 = 1328 bytes. Each chunk has an even length, so none
    // needs a pad byte.
    Put32BE(b, std::uint32_t(chunks.size()));
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// Photoshop, RGB, raw or PackBits-coded channels.
Bytes Psd(bool packBits) {
    Bytes b{'8', 'B', 'P', 'S'};
    Put16BE(b, 1);
    b.resize(b.size() + 6, 0);
    Put16BE(b, 3), Put32BE(b, kHeight), Put32BE(b, kWidth), Put16BE(b, 8), Put16BE(b, 3);
    // Three empty sections of four length bytes each. With the 26-byte header they put the
    // compression field at byte 38, and CrashingPsd computes its offset from this layout.
    Put32BE(b, 0), Put32BE(b, 0), Put32BE(b, 0);
    Put16BE(b, packBits ? 1 : 0);
    // The packed sizes of all rows in all channels come before the data: 48 entries, each 25 for
    // one run byte and 24 samples.
    if (packBits)
        for (int i = 0; i < 3 * kHeight; ++i)
            Put16BE(b, 1 + kWidth); // one literal run per row
    for (auto channel : {Red, Green, Blue})
        for (int y = 0; y < kHeight; ++y) {
            // In PackBits a count n from 0 to 127 announces n + 1 literal bytes, so 23 stands for
            // the 24 that follow.
            if (packBits)
                b.push_back(kWidth - 1);
            for (int x = 0; x < kWidth; ++x)
                b.push_back(channel(x, y));
        }
    return b;
}

// DirectDraw surface, uncompressed 32 bits.
Bytes Dds() {
    Bytes b{'D', 'D', 'S', ' '};
    Put32LE(b, 124), Put32LE(b, 0x100F), Put32LE(b, kHeight), Put32LE(b, kWidth), Put32LE(b, kWidth * 4);
    Put32LE(b, 0), Put32LE(b, 0);
    // The reserved words bring the pixel format to byte 76, where readers expect it.
    b.resize(b.size() + 44, 0);
    Put32LE(b, 32), Put32LE(b, 0x41), Put32LE(b, 0), Put32LE(b, 32);
    Put32LE(b, 0x00FF0000), Put32LE(b, 0x0000FF00), Put32LE(b, 0x000000FF), Put32LE(b, 0xFF000000);
    Put32LE(b, 0x1000);
    b.resize(128, 0);
    // The masks above describe a little-endian 32-bit pixel with red in bits 16 to 23, which puts
    // blue first in the file and the opaque alpha last.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            b.insert(b.end(), {Blue(x, y), Green(x, y), Red(x, y), 0xFF});
    return b;
}

// Macintosh PICT 2: one DirectBitsRect of 32-bit pixels, each row's red, green and blue packed apart.
Bytes Pict() {
    // A PICT file starts with 512 bytes that belong to the application; the picture itself begins
    // after them.
    Bytes b(512, 0);
    Put16BE(b, 0);
    Put16BE(b, 0), Put16BE(b, 0), Put16BE(b, kHeight), Put16BE(b, kWidth);
    Put16BE(b, 0x0011), Put16BE(b, 0x02FF);
    Put16BE(b, 0x0C00), Put16BE(b, 0xFFFE), Put16BE(b, 0), Put32BE(b, 0x00480000), Put32BE(b, 0x00480000);
    Put16BE(b, 0), Put16BE(b, 0), Put16BE(b, kHeight), Put16BE(b, kWidth), Put32BE(b, 0);
    Put16BE(b, 0x009A);
    Put32BE(b, 0x000000FF);
    // The high bit marks a pixel map rather than a one-bit bitmap. The remaining bits hold the
    // unpacked row size, 24 * 4 = 96, so the field is 0x8060.
    Put16BE(b, 0x8000 | kWidth * 4);
    Put16BE(b, 0), Put16BE(b, 0), Put16BE(b, kHeight), Put16BE(b, kWidth);
    Put16BE(b, 0), Put16BE(b, 4), Put32BE(b, 0), Put32BE(b, 0x00480000), Put32BE(b, 0x00480000);
    Put16BE(b, 16), Put16BE(b, 32), Put16BE(b, 3), Put16BE(b, 8);
    Put32BE(b, 0), Put32BE(b, 0), Put32BE(b, 0);
    for (int rect = 0; rect < 2; ++rect)
        Put16BE(b, 0), Put16BE(b, 0), Put16BE(b, kHeight), Put16BE(b, kWidth);
    Put16BE(b, 0);
    for (int y = 0; y < kHeight; ++y) {
        // The packed row size is 3 * 25 = 75. One byte is enough for it because the unpacked row
        // is no longer than 250 bytes; wider rows take a two-byte count.
        b.push_back(std::uint8_t(3 * (kWidth + 1)));
        for (auto channel : {Red, Green, Blue}) {
            b.push_back(kWidth - 1); // one literal run
            for (int x = 0; x < kWidth; ++x)
                b.push_back(channel(x, y));
        }
    }
    // Opcodes in version 2 start at even offsets. A row here takes 1 + 75 = 76 bytes, so the pad
    // only comes into play at other sizes.
    if (b.size() % 2)
        b.push_back(0);
    Put16BE(b, 0x00FF);
    return b;
}

// X bitmap, as C source.
Bytes Xbm() {
    std::string s = "#define x_width " + std::to_string(kWidth) + "\n#define x_height " +
                    std::to_string(kHeight) + "\nstatic char x_bits[] = {\n";
    // One byte covers eight pixels, so the width must divide by 8. At i = 1, y = 3 the red value
    // 83 (0x53) xor 3 gives the text 0x50. As y stays below 16, the xor cannot leave the byte.
    for (int y = 0; y < kHeight; ++y)
        for (int i = 0; i < kWidth / 8; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x,", unsigned(Red(i * 8, y) ^ y));
            s += hex;
        }
    s += "};\n";
    return Bytes(s.begin(), s.end());
}

// HEIF, AVIF and JPEG XL code in blocks: a size of whole blocks keeps the seed small and plain.
constexpr int kCodedWidth = 64, kCodedHeight = 48;

// The scene's sample at (x, y) in `bits` bits; the low bits vary too, so that a deep file has them.
unsigned Deep(std::uint8_t (*channel)(int, int), int x, int y, int bits) {
    // The 8-bit sample moves to the top and the position fills the freed bits. With 10 bits,
    // Red(3, 0) = 30 becomes 30 * 4 + 3 = 123, and the largest possible result is 1023.
    return bits > 8 ? unsigned(channel(x, y)) << (bits - 8) | unsigned(x + y) % (1u << (bits - 8))
                    : channel(x, y);
}

// The scene as libheif writes it for `compression`; nothing where this libheif has no such encoder.
Bytes Heif(heif_compression_format compression, int bits) {
    Bytes out;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    const heif_chroma chroma = bits > 8 ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB;
    // Each step runs only if the one before succeeded, so a missing encoder falls through to the
    // releases below with out still empty.
    if (context &&
        heif_context_get_encoder_for_format(context, compression, &encoder).code == heif_error_Ok &&
        heif_image_create(kCodedWidth, kCodedHeight, heif_colorspace_RGB, chroma, &image).code ==
            heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, kCodedWidth, kCodedHeight, bits).code ==
            heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < kCodedHeight; ++y) {
            // The library chooses the stride, which may exceed the row's own bytes, so each row's
            // start is computed afresh instead of running on from the last.
            std::uint8_t* p = plane + std::size_t(y) * std::size_t(stride);
            for (int x = 0; x < kCodedWidth; ++x)
                for (auto channel : {Red, Green, Blue}) {
                    const unsigned v = Deep(channel, x, y, bits);
                    *p++ = std::uint8_t(v);
                    // The low byte went first; the high byte follows, as the little-endian RRGGBB
                    // layout chosen above demands.
                    if (bits > 8)
                        *p++ = std::uint8_t(v >> 8);
                }
        }
        heif_encoder_set_lossy_quality(encoder, 80);
        // The result is not looked at, so an encoder that lacks this parameter does not cost the
        // seed.
        heif_encoder_set_parameter(encoder, "speed", "8"); // aom's: its default is slower, to no gain here
        // libheif 1.15 asks aom for AV1 profile 2 above 8 bits, which aom aborts on unless 4:2:2.
        if (bits > 8)
            heif_encoder_set_parameter(encoder, "chroma", "422");
        // The callback is a plain C function pointer, so the lambda can capture nothing; out
        // reaches it through the last argument of heif_context_write. It appends because the data
        // may arrive in pieces.
        heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* to) {
                               auto* bytes = static_cast<Bytes*>(to);
                               bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data),
                                             static_cast<const std::uint8_t*>(data) + size);
                               return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                           }};
        // Bytes from a write that failed midway are thrown away, so the caller gets a whole file
        // or none.
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code != heif_error_Ok ||
            heif_context_write(context, &writer, &out).code != heif_error_Ok)
            out.clear();
    }
    heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

// The scene in JPEG XL, 8 bits: lossy as a camera or an export writes it, or lossless with alpha.
Bytes Jxl(bool losslessWithAlpha) {
    Bytes out;
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    if (!encoder)
        return out;
    const std::uint32_t channels = losslessWithAlpha ? 4 : 3;
    Bytes pixels;
    for (int y = 0; y < kCodedHeight; ++y)
        for (int x = 0; x < kCodedWidth; ++x) {
            pixels.insert(pixels.end(), {Red(x, y), Green(x, y), Blue(x, y)});
            // Alpha is 128 for x below 16 and 255 beyond, so the file holds both translucent and
            // opaque pixels.
            if (losslessWithAlpha)
                pixels.push_back(x < kCodedWidth / 4 ? 128 : 255);
        }
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = kCodedWidth;
    info.ysize = kCodedHeight;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.uses_original_profile = losslessWithAlpha ? JXL_TRUE : JXL_FALSE; // lossless keeps the RGB samples
    // The basic info must declare the fourth channel that the pixel format below supplies, or the
    // frame does not match it.
    if (losslessWithAlpha)
        info.alpha_bits = 8, info.num_extra_channels = 1;
    JxlColorEncoding colours;
    JxlColorEncodingSetToSRGB(&colours, JXL_FALSE);
    const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderFrameSettings* settings = nullptr;
    // The encoder wants its basic info and colour encoding before a frame. The chain keeps that
    // order and stops at the first refusal.
    bool ok = JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS &&
              JxlEncoderSetColorEncoding(encoder, &colours) == JXL_ENC_SUCCESS &&
              (settings = JxlEncoderFrameSettingsCreate(encoder, nullptr)) != nullptr &&
              (losslessWithAlpha ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                                 : JxlEncoderSetFrameDistance(settings, 1.0f)) == JXL_ENC_SUCCESS &&
              JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS;
    // Tells the encoder that no more frames will come; without it the output could not be brought
    // to its end.
    JxlEncoderCloseInput(encoder);
    JxlEncoderStatus status = JXL_ENC_NEED_MORE_OUTPUT;
    // Grows the output by 4096 bytes a pass and trims what was not used. If a 5000-byte file fills
    // the first pass, the second adds 904 and cuts 3192. The write pointer is taken anew each time
    // because resize may move the buffer.
    while (ok && status == JXL_ENC_NEED_MORE_OUTPUT) {
        const std::size_t used = out.size();
        out.resize(used + 4096);
        std::uint8_t* next = out.data() + used;
        std::size_t available = 4096;
        status = JxlEncoderProcessOutput(encoder, &next, &available);
        out.resize(out.size() - available);
    }
    JxlEncoderDestroy(encoder);
    if (!ok || status != JXL_ENC_SUCCESS)
        out.clear();
    return out;
}

// The larger of the two sizes is used, so a head longer than total is kept whole and never cut.
Bytes Text(const std::string& head, std::size_t total, std::uint8_t fill) {
    Bytes b(head.begin(), head.end());
    b.resize(std::max(total, b.size()), fill);
    return b;
}

} // namespace

std::vector<Sample> Seeds() {
    BitmapPtr colour = Colour();
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    BitmapPtr palette(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    BitmapPtr four(FreeImage_ConvertTo4Bits(colour.get()));
    BitmapPtr mono(FreeImage_Threshold(colour.get(), 100));
    BitmapPtr rgba(FreeImage_ConvertTo32Bits(colour.get()));
    BitmapPtr r565(FreeImage_ConvertTo16Bits565(colour.get()));
    BitmapPtr grey16(FreeImage_ConvertToType(grey.get(), FIT_UINT16));
    BitmapPtr rgb16(FreeImage_ConvertToType(colour.get(), FIT_RGB16));
    BitmapPtr rgbf(FreeImage_ConvertToType(colour.get(), FIT_RGBF));
    // Icons must be square; JPEG 2000's default tiling wants at least 64 pixels a side.
    BitmapPtr square = Colour(32, 32);
    BitmapPtr squarePalette(FreeImage_ColorQuantize(square.get(), FIQ_WUQUANT));
    BitmapPtr larger = Colour(64, 64);
    BitmapPtr floats(FreeImage_ConvertToType(grey.get(), FIT_FLOAT));
    // The table borrows raw pointers from the BitmapPtr objects above, which keep ownership and
    // outlive it. A conversion that failed leaves a null here, which Encode turns into an empty
    // result.
    const struct {
        const char* format;
        FIBITMAP* bitmap;
        FREE_IMAGE_FORMAT fif;
        int flags;
    } written[] = {
        {"BMP", colour.get(), FIF_BMP, 0},
        {"BMP", palette.get(), FIF_BMP, BMP_SAVE_RLE},
        {"BMP", four.get(), FIF_BMP, 0},
        {"BMP", mono.get(), FIF_BMP, 0},
        {"BMP", r565.get(), FIF_BMP, 0},
        {"ICO", square.get(), FIF_ICO, 0},
        {"ICO", squarePalette.get(), FIF_ICO, 0},
        {"JPEG", colour.get(), FIF_JPEG, 0},
        {"JPEG", colour.get(), FIF_JPEG, JPEG_PROGRESSIVE},
        {"JPEG", grey.get(), FIF_JPEG, 0},
        {"JNG", colour.get(), FIF_JNG, 0},
        {"PBM", mono.get(), FIF_PBMRAW, 0},
        {"PBM", mono.get(), FIF_PBM, PNM_SAVE_ASCII},
        {"PGM", grey.get(), FIF_PGMRAW, 0},
        {"PGM", grey.get(), FIF_PGM, PNM_SAVE_ASCII},
        {"PPM", colour.get(), FIF_PPMRAW, 0},
        {"PPM", colour.get(), FIF_PPM, PNM_SAVE_ASCII},
        {"PNG", palette.get(), FIF_PNG, 0},
        {"PNG", rgba.get(), FIF_PNG, 0},
        {"PNG", grey16.get(), FIF_PNG, 0},
        {"PNG", rgb16.get(), FIF_PNG, 0},
        {"TGA", colour.get(), FIF_TARGA, 0},
        {"TGA", colour.get(), FIF_TARGA, TARGA_SAVE_RLE},
        {"TGA", palette.get(), FIF_TARGA, 0},
        {"TIFF", colour.get(), FIF_TIFF, 0},
        {"TIFF", rgb16.get(), FIF_TIFF, 0},
        {"TIFF", floats.get(), FIF_TIFF, 0},
        {"TIFF", mono.get(), FIF_TIFF, TIFF_CCITTFAX4},
        {"TIFF", palette.get(), FIF_TIFF, TIFF_LZW},
        {"WBMP", mono.get(), FIF_WBMP, 0},
        {"XPM", palette.get(), FIF_XPM, 0},
        {"GIF", palette.get(), FIF_GIF, 0},
        {"HDR", rgbf.get(), FIF_HDR, 0},
        {"EXR", rgbf.get(), FIF_EXR, 0},
        {"J2K", larger.get(), FIF_J2K, 0},
        {"JP2", larger.get(), FIF_JP2, 0},
        {"PFM", rgbf.get(), FIF_PFM, 0},
        {"WEBP", colour.get(), FIF_WEBP, 0},
    };
    std::vector<Sample> seeds;
    int n = 0;
    for (const auto& w : written) {
        Bytes bytes = Encode(w.bitmap, w.fif, w.flags);
        // The counter moves only for files actually written, so the numbers have no gaps. Each
        // name ends in .jpg whatever the format, so the suffix says nothing about the content.
        if (!bytes.empty())
            seeds.push_back({w.format, "seed" + std::to_string(n++) + ".jpg", std::move(bytes)});
    }
    seeds.push_back({"PCX", "seed-pcx.jpg", Pcx()});
    seeds.push_back({"RAS", "seed-ras.jpg", SunRaster()});
    seeds.push_back({"SGI", "seed-sgi.jpg", Sgi()});
    seeds.push_back({"IFF", "seed-iff.jpg", Ilbm()});
    seeds.push_back({"PSD", "seed-psd.jpg", Psd(false)});
    seeds.push_back({"PSD", "seed-psd-rle.jpg", Psd(true)});
    seeds.push_back({"DDS", "seed-dds.jpg", Dds()});
    seeds.push_back({"PICT", "seed-pict.jpg", Pict()});
    seeds.push_back({"XBM", "seed-xbm.jpg", Xbm()});
    // The formats Lumora reads beside FreeImage, last so that the damage to the others stays as it was.
    const struct {
        const char* format;
        const char* name;
        Bytes bytes;
    } beside[] = {
        {"HEIF", "seed-heic.jpg", Heif(heif_compression_HEVC, 8)},
        {"AVIF", "seed-avif.jpg", Heif(heif_compression_AV1, 8)},
        {"AVIF", "seed-avif-10.jpg", Heif(heif_compression_AV1, 10)},
        {"JXL", "seed-jxl.jpg", Jxl(false)},
        {"JXL", "seed-jxl-lossless.jpg", Jxl(true)},
        {"DNG", "seed-dng-jpeg.jpg", MakeDng({.width = 64, .height = 48, .preview = DngLayout::Preview::Jpeg})},
        {"DNG", "seed-dng-rgb.jpg", MakeDng({.width = 64, .height = 48, .preview = DngLayout::Preview::Rgb})},
    };
    for (const auto& b : beside)
        if (!b.bytes.empty()) // a library built without that encoder
            seeds.push_back({b.format, b.name, b.bytes});
    return seeds;
}

std::vector<Sample> Lies() {
    std::vector<Sample> lies;
    // A GIF whose 16000 x 16000 frame follows 5,000 comment blocks.
    Bytes gif{'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0};
    // Each comment takes five bytes: two of introducer, a length of 1, the letter and a
    // terminator. With the 13-byte head they push the image descriptor to byte 25,013.
    for (int i = 0; i < 5000; ++i)
        gif.insert(gif.end(), {0x21, 0xFE, 1, 'x', 0});
    // The sizes are little-endian: 80 3E is 0x3E80, or 16000, against a logical screen of 10 x 10.
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 0, 2, 2, 0x4C, 1, 0, 0x3B});
    lies.push_back({"GIF", "late-header.gif", gif});
    // An ILBM whose 20000-pixel-wide header follows 8 KB of another chunk.
    Bytes iff{'F', 'O', 'R', 'M', 0, 0, 0x20, 0x30, 'I', 'L', 'B', 'M', 'A', 'N', 'N', 'O', 0, 0, 0x20, 0};
    iff.resize(iff.size() + 0x2000, ' ');
    // The header chunk starts at byte 20 + 8192 = 8212. Its width is big-endian, 0x4E20 = 20000,
    // with a height of 100.
    iff.insert(iff.end(), {'B', 'M', 'H', 'D', 0, 0, 0, 20, 0x4E, 0x20, 0, 100});
    iff.resize(iff.size() + 16, 0);
    lies.push_back({"IFF", "late-header.iff", iff});
    // The file ends right after the BODY tag, before the four bytes that would give its length.
    lies.push_back(
        {"IFF", "sixteen.iff", {'F', 'O', 'R', 'M', 0, 0, 0, 8, 'I', 'L', 'B', 'M', 'B', 'O', 'D', 'Y'}});
    lies.push_back({"EXR", "eight.exr", {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}});
    // The head takes 19 bytes, leaving 300 for pixels: enough for 100 of them, where the claimed
    // size needs 600 million bytes.
    lies.push_back({"PPM", "claims.ppm", Text("P6\n16000 12500\n255\n", 319, 0x55)});
    lies.push_back({"PGM", "claims.pgm", Text("P5\n12000 12000\n255\n", 4000, 0x55)});
    Bytes tga{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3E, 0xD4, 0x30, 24, 0};
    tga.resize(18000, 0);
    lies.push_back({"TGA", "claims.tga", tga});
    // Turns the same header into the run-length type, so the fill below is read as packets.
    tga[2] = 10;
    // A packet byte of 0xFF repeats the next pixel 128 times. About 4,495 packets of four bytes
    // yield some 575,000 pixels of the 200 million claimed. The first 18 bytes are the header and
    // stay.
    std::fill(tga.begin() + 18, tga.end(), 0xFF);
    lies.push_back({"TGA", "claims-rle.tga", tga});
    lies.push_back(
        {"XBM", "claims.xbm",
         Text("#define x_width 16000\n#define x_height 16000\nstatic char x_bits[] = {", 200, ' ')});
    lies.push_back({"PSD", "claims.psd", [] {
                        Bytes b = Psd(true);
                        b[14] = 0x3E, b[15] = 0x80, b[18] = 0x3E, b[19] = 0x80; // 16000 x 16000
                        return b;
                    }()});
    lies.push_back({"PSD", "crashing.psd", CrashingPsd()});
    // The length is passed because the literal contains zero bytes; without it the string would
    // end after five.
    lies.push_back({"JXR", "photo.jxr", Text(std::string("II\xBC\x01\x08\0\0\0", 8), 512, 0)});
    lies.push_back({"JUNK", "junk.jpg", Text("not a photo at all", 4096, 0x20)});
    lies.push_back({"JUNK", "empty.jpg", {}});
    return lies;
}

// Gives seeds * (1 + mutations) entries plus the lies; with zero mutations each seed appears once,
// undamaged.
std::vector<Sample> Samples(int mutations) {
    std::vector<Sample> samples;
    const std::vector<Sample> seeds = Seeds();
    for (std::size_t s = 0; s < seeds.size(); ++s) {
        samples.push_back(seeds[s]);
        for (int round = 0; round < mutations; ++round) {
            // A fresh engine for each copy makes it depend only on the seed's index and the round:
            // seed 2, round 5 starts from 200,011. Raising the number of mutations adds copies
            // without changing the earlier ones. Streams of different seeds stay apart while round
            // is below 100,003.
            std::mt19937 random(std::uint32_t(s * 100'003 + std::size_t(round)));
            // The damaged copies all share one name, so writing several into one directory keeps
            // just the last.
            samples.push_back({seeds[s].format, "damaged.jpg", Mutate(seeds[s].bytes, random)});
        }
    }
    for (Sample& lie : Lies()) {
        // The flag is set here and not in Lies, so samples taken straight from Lies still have it
        // false.
        lie.lie = true;
        samples.push_back(std::move(lie));
    }
    return samples;
}

std::vector<std::uint8_t> CrashingPsd() {
    Bytes b = Psd(true);
    // Skips the 26-byte header, three empty sections, the compression field and the 96-byte table
    // of row sizes to reach byte 136, the count of the first red row. It was 23; any change to the
    // layout in Psd must be followed here.
    b[26 + 12 + 2 + 3 * kHeight * 2] = 0x7F; // 128 literal bytes into a row of 24
    return b;
}

// The bytes arrive by value, so the caller's seed stays intact, while the engine is advanced by
// reference. The damage depends on the exact sequence of draws, so adding or reordering one
// changes the files produced.
std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> bytes, std::mt19937& random) {
    switch (random() % 4) {
    case 0: // truncate
        // The extra 1 allows the full length as a result and keeps the divisor above zero for
        // empty input.
        bytes.resize(random() % (bytes.size() + 1));
        break;
    case 1: // flip a few bytes, most of them in the header
        for (int i = 0, n = 1 + int(random() % 8); i < n && !bytes.empty(); ++i) {
            // Half of the draws are confined to the first 64 bytes. In a 640-byte file such a byte
            // range gets about 55 percent of the hits; in a file of 64 bytes or fewer both limits
            // are the same.
            const std::size_t limit = random() % 2 ? std::min<std::size_t>(bytes.size(), 64) : bytes.size();
            bytes[random() % limit] = std::uint8_t(random());
        }
        break;
    case 2: // overwrite a run with extreme values
        if (!bytes.empty()) {
            const std::size_t at = random() % bytes.size();
            const std::uint8_t value = random() % 2 ? 0xFF : 0x00;
            // The end is drawn again at every step, so the run lasts from 1 to 8 bytes and each
            // step uses up a draw. Moving the draw out of the loop would change the damage.
            for (std::size_t i = at; i < std::min(bytes.size(), at + 1 + random() % 8); ++i)
                bytes[i] = value;
        }
        break;
    default: // duplicate a slice into the middle
        if (bytes.size() > 8) {
            const std::size_t from = random() % bytes.size();
            // The slice is at most 32 bytes and stops at the file's end: from byte 95 of 100 it
            // has no more than 5.
            const std::size_t length = std::min<std::size_t>(bytes.size() - from, 1 + random() % 32);
            // The slice is copied first because a vector cannot insert a range of its own
            // elements: the insertion shifts or moves them.
            const Bytes slice(bytes.begin() + long(from), bytes.begin() + long(from + length));
            bytes.insert(bytes.begin() + long(random() % bytes.size()), slice.begin(), slice.end());
        }
        break;
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    // An empty file skips the write, as the data pointer may then be null.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the condition so that the handle is released even after a short
    // write. Its result counts too, since buffered bytes may fail only when they are flushed.
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

} // namespace lumora::corpus
