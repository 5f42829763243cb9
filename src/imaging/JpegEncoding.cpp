/*
 * Estimates the quality and chroma subsampling a JPEG was saved with, and turns such a pair into
 * save flags. Each EstimateJpegEncoding overload wraps its input in a Source for Estimate, where
 * Walk gathers quantisation tables and frame data into a Headers value that the two estimators
 * then read. Walk reports no error: it stops at whatever it cannot follow, and what it gathered
 * before that still counts. An estimate without the data it needs is 0, which JpegSaveFlags maps
 * to quality 90 and no subsampling flag.
 */
#include "imaging/JpegEncoding.h"

#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sys/types.h>
#include <vector>

namespace lumora {
namespace {

// Annex K tables in natural (row-major) order, the base of the IJG quality scale.
constexpr std::array<int, 64> kLuminance = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99,
};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};
// DQT stores coefficients in zig-zag order; this gives each one's natural index.
constexpr std::array<int, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Hostile files must end the walk: real ones have a few dozen markers before the scan.
constexpr int kMaxMarkers = 4096;
// A budget for the whole walk, not for one marker; the marker codes themselves count towards it
// too.
constexpr int kMaxFillBytes = 65536;

// Tables are indexed by DQT id and kept in natural order, so they compare entry by entry with the
// base tables. A table means something only where defined is set. The last three arrays cover the
// first three components, even when components is larger.
struct Headers {
    std::array<std::array<int, 64>, 4> tables{};
    std::array<bool, 4> defined{};
    std::array<bool, 4> wide{}; // 16-bit precision
    bool frame = false;
    bool frameHasSubsampling = false; // SOF0/1/2
    int components = 0;
    std::array<int, 3> h{}, v{}, tq{};
};

class Source {
public:
    virtual ~Source() = default;
    virtual bool Read(std::uint8_t* out, std::size_t n) = 0;
    virtual bool Skip(std::size_t n) = 0;
};

// Borrows the bytes, which must outlive it. m_at never passes m_size, so the remainder m_size -
// m_at cannot wrap, and comparing n with it avoids an overflowing m_at + n.
class MemorySource final : public Source {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Read(std::uint8_t* out, std::size_t n) override {
        if (!m_data || n > m_size - m_at)
            return false;
        std::copy_n(m_data + m_at, n, out);
        m_at += n;
        return true;
    }
    bool Skip(std::size_t n) override {
        if (n > m_size - m_at)
            return false;
        m_at += n;
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

class StreamSource final : public Source {
public:
    explicit StreamSource(std::FILE* stream) : m_stream(stream) {}
    bool Read(std::uint8_t* out, std::size_t n) override { return std::fread(out, 1, n, m_stream) == n; }
    // A seek past the end succeeds; the next read then fails.
    bool Skip(std::size_t n) override { return fseeko(m_stream, off_t(n), SEEK_CUR) == 0; }

private:
    std::FILE* m_stream;
};

// A segment may hold several tables back to back, each a precision and id byte followed by 64
// entries: 65 bytes in 8-bit form, 129 in 16-bit. A malformed or cut-off table ends the parse, but
// the ones before it stay. A repeated id replaces the earlier table.
void ParseDqt(const std::vector<std::uint8_t>& s, Headers& headers) {
    std::size_t at = 0;
    while (at < s.size()) {
        const int precision = s[at] >> 4;
        const int id = s[at] & 0x0F;
        ++at;
        const std::size_t bytes = 64u * std::size_t(precision + 1);
        if (precision > 1 || id > 3 || s.size() - at < bytes)
            return;
        auto& table = headers.tables[std::size_t(id)];
        for (std::size_t k = 0; k < 64; ++k) {
            const std::size_t natural = std::size_t(kNaturalOrder[k]);
            // 16-bit entries are big-endian: bytes 0x01 0x2C give 300.
            table[natural] = precision ? (s[at + 2 * k] << 8) | s[at + 2 * k + 1] : s[at + k];
        }
        headers.defined[std::size_t(id)] = true;
        headers.wide[std::size_t(id)] = precision == 1;
        at += bytes;
    }
}

// Byte 5 is the component count; from byte 6 on, each component takes three bytes: id, sampling
// factors, table id. A segment too short for its count leaves the headers unchanged.
void ParseSof(const std::vector<std::uint8_t>& s, bool hasSubsampling, Headers& headers) {
    if (s.size() < 6)
        return;
    const int components = s[5];
    if (s.size() < 6 + 3 * std::size_t(components))
        return;
    headers.frame = true;
    headers.frameHasSubsampling = hasSubsampling;
    headers.components = components;
    for (int c = 0; c < std::min(components, 3); ++c) {
        const std::uint8_t* p = s.data() + 6 + 3 * c;
        headers.h[std::size_t(c)] = p[1] >> 4;
        headers.v[std::size_t(c)] = p[1] & 0x0F;
        // The mask keeps the value a valid index into the four tables.
        headers.tq[std::size_t(c)] = p[2] & 0x03;
    }
}

bool IsFrameHeader(int marker) {
    // SOF0..SOF15 less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

void Walk(Source& in, Headers& headers) {
    std::uint8_t soi[2];
    if (!in.Read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8)
        return;
    std::vector<std::uint8_t> segment;
    int fill = 0;
    for (int markers = 0; markers < kMaxMarkers; ++markers) {
        std::uint8_t b = 0;
        if (!in.Read(&b, 1) || b != 0xFF)
            return;
        do {
            if (!in.Read(&b, 1) || ++fill > kMaxFillBytes)
                return;
        } while (b == 0xFF);
        const int marker = b;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length follows
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return; // not a marker here, a second SOI, EOI, or the scan
        std::uint8_t length[2];
        if (!in.Read(length, 2))
            return;
        // The length includes its own two bytes: 0x0043 is 67, leaving 65, exactly one 8-bit
        // table. Below 2, the subtraction further down would wrap to a huge size.
        const std::size_t total = std::size_t(length[0] << 8 | length[1]);
        if (total < 2)
            return;
        if (marker == 0xDB || IsFrameHeader(marker)) {
            segment.resize(total - 2);
            if (!in.Read(segment.data(), segment.size()))
                return;
            if (marker == 0xDB)
                ParseDqt(segment, headers);
            else
                ParseSof(segment, marker <= 0xC2, headers);
        } else if (!in.Skip(total - 2)) {
            return;
        }
    }
}

// Needs a quality of 1 to 100, since 0 would divide by zero. Base 16 at quality 75 has scale 50
// and gives 850 / 100 = 8; at quality 25, scale 200 gives 32. Quality 100 has scale 0, so the
// lower clamp makes each entry 1.
int ScaledEntry(int base, int quality, bool wide) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const long value = (long(base) * scale + 50) / 100;
    return int(std::clamp<long>(value, 1, wide ? 32767 : 255));
}

long Distance(const std::array<int, 64>& table, bool wide, const std::array<int, 64>& base, int quality) {
    long sum = 0;
    for (std::size_t i = 0; i < 64; ++i)
        sum += std::labs(long(table[i]) - ScaledEntry(base[i], quality, wide));
    return sum;
}

int EstimateQuality(const Headers& headers) {
    // Without a frame header table 0 is taken as luminance; if that id was never defined, the
    // lowest defined one stands in.
    int luma = headers.frame ? headers.tq[0] : 0;
    if (!headers.defined[std::size_t(luma)]) {
        const auto first = std::find(headers.defined.begin(), headers.defined.end(), true);
        if (first == headers.defined.end())
            return 0;
        luma = int(first - headers.defined.begin());
    }
    // The chroma table sharpens the estimate where the luminance one is clamped flat.
    int chroma = -1;
    if (headers.frame && headers.components >= 3)
        chroma = headers.tq[1];
    else if (!headers.frame)
        chroma = 1;
    // A table shared with luminance is left out, as it would be measured against the wrong base.
    // The test for a negative id must come before the lookup.
    if (chroma == luma || chroma < 0 || !headers.defined[std::size_t(chroma)])
        chroma = -1;

    int best = 0;
    long bestDistance = 0;
    for (int q = 1; q <= 100; ++q) {
        long d = Distance(headers.tables[std::size_t(luma)], headers.wide[std::size_t(luma)], kLuminance, q);
        if (chroma >= 0)
            d += Distance(headers.tables[std::size_t(chroma)], headers.wide[std::size_t(chroma)],
                          kChrominance, q);
        // The strict comparison keeps the lower quality on a tie; best == 0 only lets the first
        // candidate in.
        if (best == 0 || d < bestDistance) {
            best = q;
            bestDistance = d;
        }
    }
    return best;
}

int EstimateSubsampling(const Headers& headers) {
    if (!headers.frame || !headers.frameHasSubsampling || headers.components != 3)
        return 0;
    const auto& h = headers.h;
    const auto& v = headers.v;
    // The zero tests must precede the remainders, which would otherwise divide by zero. Only
    // ratios count: luminance 2x2 with chroma 1x1 is 4:2:0, while 2x2 throughout is 4:4:4.
    if (h[1] != h[2] || v[1] != v[2] || h[1] == 0 || v[1] == 0 || h[0] % h[1] || v[0] % v[1])
        return 0;
    const int across = h[0] / h[1];
    const int down = v[0] / v[1];
    if (across == 1 && down == 1)
        return JPEG_SUBSAMPLING_444;
    if (across == 2 && down == 1)
        return JPEG_SUBSAMPLING_422;
    if (across == 2 && down == 2)
        return JPEG_SUBSAMPLING_420;
    if (across == 4 && down == 1)
        return JPEG_SUBSAMPLING_411;
    return 0;
}

JpegEncoding Estimate(Source& source) {
    Headers headers;
    Walk(source, headers);
    return {EstimateQuality(headers), EstimateSubsampling(headers)};
}

} // namespace

JpegEncoding EstimateJpegEncoding(const std::uint8_t* data, std::size_t size) {
    MemorySource source(data, data ? size : 0);
    return Estimate(source);
}

JpegEncoding EstimateJpegEncoding(std::FILE* stream) {
    if (!stream)
        return {};
    const off_t start = ftello(stream);
    if (start < 0)
        return {};
    StreamSource source(stream);
    const JpegEncoding encoding = Estimate(source);
    fseeko(stream, start, SEEK_SET);
    // A successful seek clears only the end-of-file flag, so an error flag left by a failed read
    // needs this call.
    std::clearerr(stream);
    return encoding;
}

int JpegSaveFlags(const JpegEncoding& encoding) {
    const int quality = encoding.quality >= 1 && encoding.quality <= 100 ? encoding.quality : 90;
    switch (encoding.subsampling) {
    case JPEG_SUBSAMPLING_444:
    case JPEG_SUBSAMPLING_422:
    case JPEG_SUBSAMPLING_420:
    case JPEG_SUBSAMPLING_411:
        // Only these four values are merged in, so an unexpected number cannot switch on some
        // other save flag.
        return quality | encoding.subsampling;
    default:
        return quality;
    }
}

} // namespace lumora
