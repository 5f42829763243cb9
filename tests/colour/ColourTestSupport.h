#pragma once
// Profiles for the colour tests: files from icc-profiles-free, and ones built with lcms2 at test time.
#include <lcms2.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumora::test {

inline const char* const kAdobeRgbPath = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
inline const char* const kGreyPath = "/usr/share/color/icc/Gray.icc";
inline const char* const kCmykPath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
inline const char* const kLabPath = "/usr/share/color/icc/ghostscript/lab.icc";
inline const char* const kSrgbPath = "/usr/share/color/icc/sRGB.icc";

inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> SaveProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile from a white point, primaries and one tone curve for all three channels.
inline std::vector<std::uint8_t> RgbProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    std::vector<std::uint8_t> bytes = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

inline constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
inline constexpr cmsCIExyYTRIPLE kRec709{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

// Display P3: P3's primaries, D65, sRGB's tone curve.
inline std::vector<std::uint8_t> P3Profile() {
    const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return RgbProfile(kD65, {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}},
                      cmsBuildParametricToneCurve(nullptr, 4, srgb));
}

// sRGB's primaries and white with a plain gamma: what a PNG with gAMA alone describes.
inline std::vector<std::uint8_t> GammaProfile(double exponent) {
    return RgbProfile(kD65, kRec709, cmsBuildGamma(nullptr, exponent));
}

// PNG's CRC over a chunk's type and data.
inline std::uint32_t PngCrc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

// A PNG chunk: length, type, data, CRC.
inline std::vector<std::uint8_t> PngChunk(const char type[4], const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    PutBigEndian(out, std::uint32_t(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, PngCrc(out.data() + 4, 4 + data.size()));
    return out;
}

inline std::vector<std::uint8_t> GamaChunk(std::uint32_t gamma) {
    std::vector<std::uint8_t> data;
    PutBigEndian(data, gamma);
    return PngChunk("gAMA", data);
}

// An iCCP chunk: the name, compression method 0, the profile deflated (or these bytes as they are).
inline std::vector<std::uint8_t> IccpChunk(const std::vector<std::uint8_t>& profile, bool deflate = true) {
    std::vector<std::uint8_t> data = {'I', 'C', 'C', 0, 0};
    uLongf size = compressBound(uLong(profile.size()));
    std::vector<std::uint8_t> packed(size);
    if (deflate && compress2(packed.data(), &size, profile.data(), uLong(profile.size()), 9) == Z_OK)
        data.insert(data.end(), packed.begin(), packed.begin() + std::ptrdiff_t(size));
    else
        data.insert(data.end(), profile.begin(), profile.end());
    return PngChunk("iCCP", data);
}

// cHRM from white x, y and red, green, blue x, y.
inline std::vector<std::uint8_t> ChrmChunk(cmsCIExyY white, cmsCIExyYTRIPLE p) {
    std::vector<std::uint8_t> data;
    for (double v : {white.x, white.y, p.Red.x, p.Red.y, p.Green.x, p.Green.y, p.Blue.x, p.Blue.y})
        PutBigEndian(data, std::uint32_t(v * 100000 + 0.5));
    return PngChunk("cHRM", data);
}

// A PNG file's bytes with these chunks put right after IHDR.
inline std::vector<std::uint8_t> WithChunksAfterHeader(const std::vector<std::uint8_t>& png,
                                                       const std::vector<std::vector<std::uint8_t>>& chunks) {
    constexpr std::size_t kAfterHeader = 8 + 8 + 13 + 4;
    std::vector<std::uint8_t> out(png.begin(), png.begin() + std::ptrdiff_t(std::min(png.size(), kAfterHeader)));
    for (const auto& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    if (png.size() > kAfterHeader)
        out.insert(out.end(), png.begin() + kAfterHeader, png.end());
    return out;
}

} // namespace lumora::test
