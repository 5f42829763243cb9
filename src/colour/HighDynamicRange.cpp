#include "colour/HighDynamicRange.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumora {
namespace {

constexpr double kReferenceWhite = 203.0; // cd/m², BT.2408's HDR reference white
constexpr double kHlgPeak = 1000.0;       // the HLG display BT.2100 takes as nominal
constexpr double kKnee = 0.75;            // of SDR white: below it the photo is left as it is

// PQ's EOTF: a coded value (0..1) to cd/m².
double PqToLight(double e) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(e, 1 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// HLG's inverse OETF: a coded value to scene light, 0..1.
double HlgToScene(double e) {
    constexpr double a = 0.17883277, b = 1 - 4 * a;
    const double c = 0.5 - a * std::log(4 * a);
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

double SrgbEncode(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

} // namespace

void LuminanceWeights(const Primaries& p, double weights[3]) {
    weights[0] = 0.2126, weights[1] = 0.7152, weights[2] = 0.0722;
    // XYZ of each primary at Y = 1, then the amounts that add up to the white point.
    const double (*xy[3])[2] = {&p.red, &p.green, &p.blue};
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
        const double x = (*xy[i])[0], y = (*xy[i])[1];
        if (!(y > 0))
            return;
        m[0][i] = x / y, m[1][i] = 1, m[2][i] = (1 - x - y) / y;
    }
    if (!(p.white[1] > 0))
        return;
    const double w[3] = {p.white[0] / p.white[1], 1, (1 - p.white[0] - p.white[1]) / p.white[1]};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::abs(det) < 1e-9)
        return;
    // Cramer's rule for m * s = w.
    double s[3];
    for (int i = 0; i < 3; ++i) {
        double n[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                n[r][c] = c == i ? w[r] : m[r][c];
        s[i] = (n[0][0] * (n[1][1] * n[2][2] - n[1][2] * n[2][1]) - n[0][1] * (n[1][0] * n[2][2] - n[1][2] * n[2][0]) +
                n[0][2] * (n[1][0] * n[2][1] - n[1][1] * n[2][0])) /
               det;
    }
    if (!(s[0] > 0 && s[1] > 0 && s[2] > 0))
        return;
    weights[0] = s[0], weights[1] = s[1], weights[2] = s[2];
}

bool ToneMapHdr(FIBITMAP* bitmap, HdrTransfer transfer, const Primaries& primaries) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    if (type != FIT_RGB16 && type != FIT_RGBA16)
        return false;
    const unsigned channels = type == FIT_RGBA16 ? 4 : 3;
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    double weights[3];
    LuminanceWeights(primaries, weights);

    // Each coded value's light, as a fraction of reference white (for HLG, of the scene's range).
    std::vector<float> light(65536);
    for (unsigned v = 0; v < light.size(); ++v) {
        const double e = v / 65535.0;
        light[v] = float(transfer == HdrTransfer::Pq ? PqToLight(e) / kReferenceWhite : HlgToScene(e));
    }
    // HLG's system gamma for its nominal display, which makes scene light display light.
    const double hlgGain = kHlgPeak / kReferenceWhite;
    const auto displayed = [&](const WORD* p, double rgb[3]) {
        for (int i = 0; i < 3; ++i)
            rgb[i] = light[p[i]];
        if (transfer == HdrTransfer::Hlg) {
            const double y = weights[0] * rgb[0] + weights[1] * rgb[1] + weights[2] * rgb[2];
            const double gain = y > 0 ? hlgGain * std::pow(y, 0.2) : 0;
            for (int i = 0; i < 3; ++i)
                rgb[i] *= gain;
        }
        return weights[0] * rgb[0] + weights[1] * rgb[1] + weights[2] * rgb[2];
    };

    // The brightest light in the photo sets how far the highlights are rolled off.
    double peak = 0;
    for (unsigned y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const WORD*>(FreeImage_GetScanLine(bitmap, int(y)));
        for (unsigned x = 0; x < width; ++x) {
            double rgb[3];
            peak = std::max(peak, displayed(row + x * channels, rgb));
        }
    }
    // Extended Reinhard on the light above the knee: the slope is kept at the knee, and the peak
    // becomes white.
    const double span = 1 - kKnee, top = std::max((peak - kKnee) / span, 1e-6);
    const auto rolled = [&](double l) {
        if (peak <= 1 || l <= kKnee)
            return l;
        const double t = (l - kKnee) / span;
        return kKnee + span * t * (1 + t / (top * top)) / (1 + t);
    };

    std::vector<WORD> encode(65536);
    for (unsigned v = 0; v < encode.size(); ++v)
        encode[v] = WORD(std::lround(SrgbEncode(v / 65535.0) * 65535));
    for (unsigned y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<WORD*>(FreeImage_GetScanLine(bitmap, int(y)));
        for (unsigned x = 0; x < width; ++x) {
            WORD* p = row + x * channels;
            double rgb[3];
            const double l = displayed(p, rgb);
            const double target = rolled(l);
            const double ratio = l > 0 ? target / l : 0;
            double most = 0;
            for (double& c : rgb)
                most = std::max(most, c *= ratio);
            // A colour brighter than the screen's white in one channel goes towards white rather
            // than changing its hue.
            if (most > 1 && target < 1)
                for (double& c : rgb)
                    c = target + (c - target) * (1 - target) / (most - target);
            for (int i = 0; i < 3; ++i)
                p[i] = encode[std::size_t(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 65535))];
        }
    }
    return true;
}

} // namespace lumora
