#include "colour/PngColour.h"

#include "colour/LcmsHandles.h"
#include "core/BigEndian.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <zlib.h>

namespace lumora {
namespace {

// Chunks before the first IDAT are few; a file of thousands is not worth walking.
constexpr int kMaxChunks = 4096;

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
        v[i] = ReadBigEndian32(data + 4 * i) / 100000.0;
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

// gAMA of 1/2.2 with sRGB's own chromaticities, or none said, is how many tools (ImageMagick among
// them) write sRGB, and how browsers and libpng read it: the author saw sRGB, not a pure 2.2 curve,
// which would darken the shadows. Tolerances as libpng's: 1 % of the exponent, 0.001 a coordinate.
bool MeansSrgb(double gamma, const std::optional<Chromaticities>& chrm) {
    if (std::abs(gamma * 2.2 - 1.0) > 0.01)
        return false;
    if (!chrm)
        return true;
    const auto near = [](const cmsCIExyY& a, const cmsCIExyY& b) {
        return std::abs(a.x - b.x) <= 0.001 && std::abs(a.y - b.y) <= 0.001;
    };
    return near(chrm->white, kSrgbPrimaries.white) && near(chrm->primaries.Red, kSrgbPrimaries.primaries.Red) &&
           near(chrm->primaries.Green, kSrgbPrimaries.primaries.Green) &&
           near(chrm->primaries.Blue, kSrgbPrimaries.primaries.Blue);
}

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
    PngChunkReader chunks(read);
    const std::optional<PngChunkInfo> ihdr = chunks.Next();
    if (!ihdr || !ihdr->Is("IHDR") || ihdr->length != 13)
        return {};
    std::uint8_t header[13];
    if (!read(ihdr->DataOffset(), header, sizeof header))
        return {};
    const std::uint8_t colourType = header[9];
    const bool grey = colourType == 0 || colourType == 4;

    std::optional<Chromaticities> chrm;
    std::optional<double> gamma; // the file's, as encoded: 1/2.2 for most
    for (int count = 1; count < kMaxChunks; ++count) {
        const std::optional<PngChunkInfo> chunk = chunks.Next();
        if (!chunk)
            return {};
        if (chunk->Is("IDAT") || chunk->Is("IEND"))
            break;
        if (chunk->Is("sRGB"))
            return {};
        if (chunk->Is("iCCP")) {
            // The profile itself, checked as any other when it is attached.
            if (chunk->length > (16u << 20))
                return {};
            const std::optional<std::vector<std::uint8_t>> data = chunks.Data(*chunk);
            return data ? InflateIccp(*data) : std::vector<std::uint8_t>();
        }
        const bool isChrm = chunk->Is("cHRM"), isGama = chunk->Is("gAMA");
        if ((isChrm && chunk->length != 32) || (isGama && chunk->length != 4))
            return {};
        if ((isChrm && !chrm) || (isGama && !gamma)) {
            // A damaged ancillary chunk is ignored, as libpng does.
            if (const std::optional<std::vector<std::uint8_t>> data = chunks.Data(*chunk)) {
                if (isChrm)
                    chrm = ReadChrm(data->data());
                else if (const std::uint32_t g = ReadBigEndian32(data->data()); g >= 10000 && g <= 1000000)
                    gamma = g / 100000.0; // exponents 0.1 to 10: anything beyond is no photo's
            }
        }
    }
    if ((!chrm && !gamma) || (gamma && MeansSrgb(*gamma, chrm)))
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
