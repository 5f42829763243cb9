#include "colour/PngColour.h"

#include "colour/LcmsHandles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <zlib.h>

namespace lumora {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Chunks before the first IDAT are few; a file of thousands is not worth walking.
constexpr int kMaxChunks = 4096;

std::uint32_t BigEndian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// PNG's CRC over a chunk's type and data: a damaged ancillary chunk is ignored, as libpng does.
std::uint32_t Crc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// An iCCP chunk's data: a name of 1 to 79 bytes, its NUL, compression method 0, then the profile
// deflated. Inflated to at most the largest profile the colour library takes.
std::vector<std::uint8_t> InflateIccp(const std::vector<std::uint8_t>& data) {
    const auto nul = std::find(data.begin(), data.begin() + std::ptrdiff_t(std::min<std::size_t>(data.size(), 80)), 0);
    if (nul == data.end() || nul == data.begin() || nul + 2 > data.end() || nul[1] != 0)
        return {};
    constexpr std::size_t kMaxProfile = 16u << 20;
    std::vector<std::uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    z.next_in = const_cast<Bytef*>(&*(nul + 2));
    z.avail_in = uInt(data.end() - (nul + 2));
    int status = Z_OK;
    while (status == Z_OK) {
        if (out.size() >= kMaxProfile)
            break;
        const std::size_t have = out.size();
        out.resize(std::min(kMaxProfile, std::max<std::size_t>(4096, have * 2)));
        z.next_out = out.data() + have;
        z.avail_out = uInt(out.size() - have);
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return {};
    return out;
}

struct Chromaticities {
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
};

// Each coordinate within (0, 1), as a chromaticity must be.
std::optional<Chromaticities> ReadChrm(const std::uint8_t* data) {
    double v[8];
    for (int i = 0; i < 8; ++i) {
        v[i] = BigEndian(data + 4 * i) / 100000.0;
        if (v[i] <= 0.0 || v[i] >= 1.0)
            return std::nullopt;
    }
    return Chromaticities{{v[0], v[1], 1.0}, {{v[2], v[3], 1.0}, {v[4], v[5], 1.0}, {v[6], v[7], 1.0}}};
}

struct ToneCurveDeleter {
    void operator()(cmsToneCurve* curve) const noexcept { cmsFreeToneCurve(curve); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, ToneCurveDeleter>;

} // namespace

namespace {

constexpr Chromaticities kSrgbPrimaries{{0.3127, 0.3290, 1.0},
                                         {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}};

// A profile of these chromaticities: the tone curve of this gamma, or sRGB's without one (for RGB).
std::vector<std::uint8_t> BuildProfile(const Chromaticities& chromaticities, std::optional<double> gamma, bool grey) {
    CurvePtr curve;
    if (gamma) {
        curve.reset(cmsBuildGamma(nullptr, 1.0 / *gamma));
    } else if (!grey) {
        const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve.reset(cmsBuildParametricToneCurve(nullptr, 4, srgb));
    }
    if (!curve)
        return {};
    lcms::ProfilePtr profile;
    if (grey) {
        profile.reset(cmsCreateGrayProfile(&chromaticities.white, curve.get()));
    } else {
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        profile.reset(cmsCreateRGBProfile(&chromaticities.white, &chromaticities.primaries, curves));
    }
    return lcms::Save(profile.get());
}

} // namespace

std::vector<std::uint8_t> ProfileFromPngChunks(const ReadAt& read) {
    std::uint8_t head[8 + 8 + 13];
    if (!read || !read(0, head, sizeof head) || std::memcmp(head, kSignature, 8) != 0 ||
        BigEndian(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return {};
    const std::uint8_t colourType = head[8 + 8 + 9];
    const bool grey = colourType == 0 || colourType == 4;

    std::optional<Chromaticities> chrm;
    std::optional<double> gamma; // the file's, as encoded: 1/2.2 for most
    std::uint64_t offset = 8;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        std::uint8_t header[8];
        if (!read(offset, header, sizeof header))
            return {};
        const std::uint32_t length = BigEndian(header);
        if (length > 0x7FFFFFFFu) // the largest a PNG chunk may be
            return {};
        const char* type = reinterpret_cast<const char*>(header + 4);
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            break;
        if (std::memcmp(type, "sRGB", 4) == 0)
            return {};
        if (std::memcmp(type, "iCCP", 4) == 0) {
            // The profile itself, checked as any other when it is attached.
            if (length > (16u << 20))
                return {};
            std::vector<std::uint8_t> body(4 + std::size_t(length) + 4);
            if (!read(offset + 4, body.data(), body.size()) ||
                Crc(body.data(), 4 + length) != BigEndian(body.data() + 4 + length))
                return {};
            return InflateIccp(std::vector<std::uint8_t>(body.begin() + 4, body.end() - 4));
        }
        const bool isChrm = std::memcmp(type, "cHRM", 4) == 0, isGama = std::memcmp(type, "gAMA", 4) == 0;
        if ((isChrm && length != 32) || (isGama && length != 4))
            return {};
        if ((isChrm && !chrm) || (isGama && !gamma)) {
            std::array<std::uint8_t, 4 + 32 + 4> body{}; // type, data, CRC
            if (!read(offset + 4, body.data(), 4 + length + 4))
                return {};
            if (Crc(body.data(), 4 + length) == BigEndian(body.data() + 4 + length)) {
                if (isChrm)
                    chrm = ReadChrm(body.data() + 4);
                else if (const std::uint32_t g = BigEndian(body.data() + 4); g >= 10000 && g <= 1000000)
                    gamma = g / 100000.0; // exponents 0.1 to 10: anything beyond is no photo's
            }
        }
        offset += 8 + std::uint64_t(length) + 4;
    }
    if (!chrm && !gamma)
        return {};

    // sRGB's own primaries and white point stand in for a missing cHRM.
    return BuildProfile(chrm.value_or(kSrgbPrimaries), gamma, grey);
}

std::vector<std::uint8_t> ProfileOfPrimaries(const Primaries& p) {
    for (double v : {p.white[0], p.white[1], p.red[0], p.red[1], p.green[0], p.green[1], p.blue[0], p.blue[1]})
        if (!(v > 0.0 && v < 1.0))
            return {};
    const Chromaticities c{{p.white[0], p.white[1], 1.0},
                           {{p.red[0], p.red[1], 1.0}, {p.green[0], p.green[1], 1.0}, {p.blue[0], p.blue[1], 1.0}}};
    return BuildProfile(c, std::nullopt, false);
}

} // namespace lumora
