/*
 * Builds small raw photos in memory: a colour scene computed from position, sampled through an
 * RGGB mosaic and wrapped in a little-endian TIFF, with DNG tags and a preview if the layout asks
 * for them. MakeDng writes the mosaic, then the IFD that describes it, then the preview, then
 * IFD0, because each IFD needs the offsets of what it points at. The header's pointer to IFD0 is
 * filled in last. Raw data and preview draw on the same SceneColour, so a developed photo can be
 * compared with the scene it came from.
 */
#include "DngWriter.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lumora::corpus {
namespace {

// The numbers are the field type codes that TIFF stores in each entry.
enum Type : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };

// One IFD entry before it is placed. The count is in elements, not bytes, and the value is already
// in file byte order: three shorts have count 3 and 6 bytes.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;
};

// Low byte first whatever the host; bits above the 16th are dropped, so 0x1234 is stored as 34 12.
void Put16(std::vector<std::uint8_t>& to, std::uint32_t v) {
    to.push_back(std::uint8_t(v));
    to.push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>& to, std::uint32_t v) {
    Put16(to, v & 0xFFFF);
    Put16(to, v >> 16);
}

Entry Shorts(std::uint16_t tag, std::initializer_list<std::uint32_t> values) {
    Entry e{tag, kShort, std::uint32_t(values.size()), {}};
    for (std::uint32_t v : values)
        Put16(e.value, v);
    return e;
}
Entry Longs(std::uint16_t tag, std::initializer_list<std::uint32_t> values) {
    Entry e{tag, kLong, std::uint32_t(values.size()), {}};
    for (std::uint32_t v : values)
        Put32(e.value, v);
    return e;
}
Entry Bytes(std::uint16_t tag, std::initializer_list<std::uint8_t> values) {
    return Entry{tag, kByte, std::uint32_t(values.size()), std::vector<std::uint8_t>(values)};
}
Entry Text(std::uint16_t tag, const std::string& text) {
    // TIFF counts the closing zero of a string, so "Lumora" has count 7.
    Entry e{tag, kAscii, std::uint32_t(text.size() + 1), {text.begin(), text.end()}};
    e.value.push_back(0);
    return e;
}
// Rationals with denominator 10000.
Entry Fractions(std::uint16_t tag, bool isSigned, std::initializer_list<double> values) {
    Entry e{tag, isSigned ? kSRational : kRational, std::uint32_t(values.size()), {}};
    for (double v : values) {
        // Going through a signed integer keeps a negative value as two's complement: -0.76857
        // becomes -7686 over 10000.
        Put32(e.value, std::uint32_t(std::int32_t(std::lround(v * 10000))));
        Put32(e.value, 10000);
    }
    return e;
}

// A little-endian TIFF built back to front: data first, then the IFDs that point at it.
class TiffBuilder {
public:
    // The byte order mark, 42, and four zero bytes where Finish puts the offset of the first IFD.
    TiffBuilder() { m_out = {'I', 'I', 42, 0, 0, 0, 0, 0}; }
    // Returns where the bytes start, counted from the start of the file, which is the form the
    // offset tags need.
    std::uint32_t Append(const std::vector<std::uint8_t>& bytes) {
        Align();
        const auto at = std::uint32_t(m_out.size());
        m_out.insert(m_out.end(), bytes.begin(), bytes.end());
        return at;
    }
    std::uint32_t WriteIfd(std::vector<Entry> entries) {
        // TIFF wants entries in ascending tag order; sorting here lets callers list them in any
        // order.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        Align();
        const auto at = std::uint32_t(m_out.size());
        // Where the values too long for their entry will start: after the 2-byte count, 12 bytes
        // an entry and the 4-byte link. An IFD at 100 with 3 entries has them from 100 + 2 + 36 +
        // 4 = 142.
        std::uint32_t extra = at + 2 + 12 * std::uint32_t(entries.size()) + 4;
        std::vector<std::uint8_t> table, values;
        Put16(table, std::uint32_t(entries.size()));
        for (const Entry& e : entries) {
            Put16(table, e.tag);
            Put16(table, e.type);
            Put32(table, e.count);
            // A value of up to 4 bytes sits in the entry itself, filled up with zeros on the
            // right; a longer one leaves its offset there.
            if (e.value.size() <= 4) {
                std::vector<std::uint8_t> inline4 = e.value;
                inline4.resize(4, 0);
                table.insert(table.end(), inline4.begin(), inline4.end());
            } else {
                Put32(table, extra + std::uint32_t(values.size()));
                values.insert(values.end(), e.value.begin(), e.value.end());
                // Keeps the next value on an even offset, as TIFF asks; the area itself starts on
                // one.
                if (values.size() % 2)
                    values.push_back(0);
            }
        }
        Put32(table, 0); // no next IFD
        m_out.insert(m_out.end(), table.begin(), table.end());
        m_out.insert(m_out.end(), values.begin(), values.end());
        return at;
    }
    // Comes last: it moves the bytes out, so the builder has nothing left to add to.
    std::vector<std::uint8_t> Finish(std::uint32_t firstIfd) {
        std::memcpy(m_out.data() + 4, &firstIfd, 4); // little-endian host
        return std::move(m_out);
    }

private:
    void Align() {
        while (m_out.size() % 4)
            m_out.push_back(0);
    }
    std::vector<std::uint8_t> m_out;
};

// Linear light to an sRGB byte. Clamping first keeps the power and the cast in range; 0.5 gives
// 0.7354 and so 188.
std::uint8_t SrgbByte(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return std::uint8_t(std::lround(v * 255));
}

// The preview as 8-bit RGB rows, top first.
std::vector<std::uint8_t> PreviewPixels(const DngLayout& layout, unsigned w, unsigned h) {
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
            // Plain magenta, which the scene never contains, shows whether a reader used the
            // preview or developed the raw data.
            if (layout.markedPreview) {
                p[0] = 255, p[1] = 0, p[2] = 255;
                continue;
            }
            double c[3];
            // Maps the preview pixel back to the full-size scene: at 400 wide with a preview of
            // 100, x = 25 samples scene column 100.
            SceneColour(x * layout.width / w, y * layout.height / h, layout.width, layout.height, c);
            for (int i = 0; i < 3; ++i)
                p[i] = SrgbByte(c[i]);
        }
    return rgb;
}

std::vector<std::uint8_t> JpegOf(const std::vector<std::uint8_t>& rgb, unsigned w, unsigned h) {
    FIBITMAP* bitmap = FreeImage_Allocate(int(w), int(h), 24);
    for (unsigned y = 0; y < h; ++y) {
        // FreeImage keeps the bottom row first, so the top row goes to scan line h - 1.
        BYTE* row = FreeImage_GetScanLine(bitmap, int(h - 1 - y));
        for (unsigned x = 0; x < w; ++x) {
            row[x * 3 + FI_RGBA_RED] = rgb[(std::size_t(y) * w + x) * 3];
            row[x * 3 + FI_RGBA_GREEN] = rgb[(std::size_t(y) * w + x) * 3 + 1];
            row[x * 3 + FI_RGBA_BLUE] = rgb[(std::size_t(y) * w + x) * 3 + 2];
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    const bool saved = FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, 90);
    FreeImage_Unload(bitmap);
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!saved || !FreeImage_AcquireMemory(memory, &data, &size)) {
        // The bitmap is already unloaded here; the stream has to be closed too before the
        // exception leaves.
        FreeImage_CloseMemory(memory);
        throw std::runtime_error("the preview JPEG could not be made");
    }
    // The acquired pointer belongs to the memory stream, so the bytes are copied before the stream
    // is closed.
    std::vector<std::uint8_t> bytes(data, data + size);
    FreeImage_CloseMemory(memory);
    return bytes;
}

} // namespace

// Linear RGB of the scene at one pixel, taken at the pixel's centre. As it depends on the relative
// position, images of different sizes show the same picture.
void SceneColour(unsigned x, unsigned y, unsigned w, unsigned h, double rgb[3]) {
    const double u = (x + 0.5) / w, v = (y + 0.5) / h;
    rgb[0] = 0.05 + 0.75 * u;
    rgb[1] = 0.05 + 0.6 * v;
    rgb[2] = 0.6 - 0.5 * u * v;
    // Six saturated patches across the middle.
    static constexpr double kPatches[6][3] = {{0.8, 0.05, 0.05}, {0.05, 0.7, 0.05}, {0.05, 0.05, 0.8},
                                              {0.8, 0.75, 0.05}, {0.7, 0.7, 0.7},   {0.02, 0.02, 0.02}};
    if (v > 0.4 && v < 0.6 && u > 0.1 && u < 0.9) {
        // Position counted in patches: u = 0.45 gives 2.625, patch 2 at 0.625 of its width. The
        // outer tenth on each side keeps the background, which leaves gaps between patches.
        const double cell = (u - 0.1) / 0.8 * 6;
        // Rounding could bring a position just below the right edge up to 6, one past the table.
        const int i = std::min(5, int(cell));
        if (cell - i > 0.1 && cell - i < 0.9)
            std::copy(kPatches[i], kPatches[i] + 3, rgb);
    }
}

std::vector<std::uint8_t> MakeDng(const DngLayout& layout) {
    // Rounds down to even, so that the mosaic consists of whole 2 x 2 blocks: 101 becomes 100.
    const unsigned w = layout.width & ~1u, h = layout.height & ~1u;
    // The camera sees each channel scaled by its neutral: white balance must undo it.
    static constexpr double kNeutral[3] = {0.5, 1.0, 0.7};
    std::vector<std::uint8_t> mosaic(std::size_t(w) * h * 2);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            double c[3];
            SceneColour(x, y, w, h, c);
            const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2); // RGGB
            // Full scale is 4095, the white level given in the raw IFD. A red of 0.8 is stored as
            // 0.8 * 0.5 * 4095 = 1638.
            const auto value = std::uint16_t(std::lround(std::clamp(c[channel], 0.0, 1.0) * kNeutral[channel] * 4095));
            std::memcpy(&mosaic[(std::size_t(y) * w + x) * 2], &value, 2);
        }

    TiffBuilder tiff;
    const std::uint32_t mosaicAt = tiff.Append(mosaic);
    // The claimed sizes replace only the width and height tags. The rows per strip and the byte
    // count stay true, so a file can claim more pixels than it holds.
    const std::uint32_t rawIfd = tiff.WriteIfd({
        Longs(254, {0}), Longs(256, {layout.claimedWidth ? layout.claimedWidth : w}),
        Longs(257, {layout.claimedHeight ? layout.claimedHeight : h}), Shorts(258, {16}), Shorts(259, {1}),
        Shorts(262, {32803}), Longs(273, {mosaicAt}), Shorts(277, {1}), Longs(278, {h}),
        Longs(279, {std::uint32_t(mosaic.size())}), Shorts(284, {1}), Shorts(33421, {2, 2}),
        Bytes(33422, {0, 1, 1, 2}), Bytes(50710, {0, 1, 2}), Shorts(50711, {1}), Longs(50714, {0}),
        Longs(50717, {4095}),
    });

    // XYZ (D65) to the camera: linear sRGB scaled by the neutral.
    static constexpr double kXyzToSrgb[3][3] = {
        {3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560}, {0.0556434, -0.2040259, 1.0572252}};
    // Scales each row by its channel's neutral, as the mosaic was, so matrix and samples describe
    // the same camera: m(0, 0) is 3.2404542 * 0.5 = 1.6202.
    auto m = [](int r, int c) { return kXyzToSrgb[r][c] * kNeutral[r]; };
    std::vector<Entry> ifd0 = {
        Shorts(274, {layout.orientation}),
        Text(305, "Lumora tests"),
        Longs(330, {rawIfd}),
    };
    if (layout.dng)
        for (Entry e : {Text(271, "Lumora"), Text(272, "Test Camera"), Bytes(50706, {1, 4, 0, 0}),
                        Bytes(50707, {1, 1, 0, 0}), Text(50708, "Lumora Test Camera"),
                        Fractions(50721, true, {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0),
                                                m(2, 1), m(2, 2)}),
                        Fractions(50728, false, {kNeutral[0], kNeutral[1], kNeutral[2]}), Shorts(50778, {21})})
            ifd0.push_back(std::move(e));
    if (layout.preview == DngLayout::Preview::None) {
        // IFD0 still describes an image: a tiny one, as some cameras write.
        ifd0.push_back(Longs(254, {1}));
    } else {
        // A preview size of 0 in the layout means a quarter of the raw size, but at least one
        // pixel.
        const unsigned pw = layout.previewWidth ? layout.previewWidth : std::max(1u, w / 4);
        const unsigned ph = layout.previewHeight ? layout.previewHeight : std::max(1u, h / 4);
        const std::vector<std::uint8_t> rgb = PreviewPixels(layout, pw, ph);
        const bool jpeg = layout.preview == DngLayout::Preview::Jpeg;
        const std::vector<std::uint8_t> data = jpeg ? JpegOf(rgb, pw, ph) : rgb;
        const std::uint32_t at = tiff.Append(data);
        // Compression 7 with photometric 6 is JPEG in YCbCr; 1 with 2 is plain RGB. The data is
        // one strip, so rows per strip equals the height.
        for (Entry e : {Longs(254, {1}), Longs(256, {pw}), Longs(257, {ph}), Shorts(258, {8, 8, 8}),
                        Shorts(259, {jpeg ? 7u : 1u}), Shorts(262, {jpeg ? 6u : 2u}), Longs(273, {at}),
                        Shorts(277, {3}), Longs(278, {ph}), Longs(279, {std::uint32_t(data.size())}),
                        Shorts(284, {1})})
            ifd0.push_back(std::move(e));
    }
    // Written after the raw IFD and the preview, whose offsets it holds.
    const std::uint32_t first = tiff.WriteIfd(std::move(ifd0));
    return tiff.Finish(first);
}

} // namespace lumora::corpus
