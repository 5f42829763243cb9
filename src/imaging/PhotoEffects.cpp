#include "imaging/PhotoEffects.h"

#include "imaging/ExceptionScope.h"
#include "imaging/MagickOps.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumora {
namespace {

using Rgb = std::array<double, 3>;

double Luma(const Rgb& c) {
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}

// The brightness a red-eye pixel had before the flash lit it red: the luma of green and blue
// alone, which the red did not drown. A pure red pupil becomes dark, its highlight stays bright,
// and the soft edge keeps its gradation.
double PupilLuma(const Rgb& c) {
    return (0.587 * c[1] + 0.114 * c[2]) / (0.587 + 0.114);
}

// The colour `tint` moved to luma y: y + s * (tint - luma(tint)) keeps the luma
// exactly for any s, so s is the tint's own scale, reduced only as far as the
// channels must stay within 0..1.
Rgb ToneAtLuma(double y, const Rgb& tint) {
    const double tintLuma = Luma(tint);
    double s = tintLuma > 0 ? y / tintLuma : 0;
    for (double c : tint) {
        const double offset = c - tintLuma;
        if (offset > 1e-9)
            s = std::min(s, (1 - y) / offset);
        else if (offset < -1e-9)
            s = std::min(s, y / -offset);
    }
    Rgb out;
    for (int i = 0; i < 3; ++i)
        out[i] = std::clamp(y + s * (tint[i] - tintLuma), 0.0, 1.0);
    return out;
}

// Sepia direction of the classic sepia matrix, scaled to unit luma.
constexpr Rgb kSepia{1.110, 0.988, 0.770};

constexpr std::array<Rgb, 4> kEyeColours{{
    {0.0, 0.0, 0.0},    // black
    {0.20, 0.35, 0.70}, // blue
    {0.45, 0.27, 0.12}, // brown
    {0.20, 0.50, 0.25}, // green
}};

// A pupil lit by the flash: red at least this many times green and blue, and
// not so dark that noise decides.
constexpr double kRedDominance = 1.8;
constexpr double kMinRed = 0.12;

Rgb Read(const PixelPacket& p) {
    return {QuantumScale * p.red, QuantumScale * p.green, QuantumScale * p.blue};
}

void Write(PixelPacket& p, const Rgb& c) {
    p.red = ClampToQuantum(QuantumRange * c[0]);
    p.green = ClampToQuantum(QuantumRange * c[1]);
    p.blue = ClampToQuantum(QuantumRange * c[2]);
}

// Makes a grey or palette image ready to take coloured pixels.
bool PrepareForColour(Image* image, Problem& problem) {
    if (!ops::MakeWritable(image)) {
        ExceptionScope::Fail(problem, &image->exception, "the image cannot be changed");
        return false;
    }
    if (image->colorspace == GRAYColorspace || image->colorspace == LinearGRAYColorspace)
        SetImageColorspace(image, sRGBColorspace);
    image->type = UndefinedType;
    return true;
}

} // namespace

bool IsRedEyePixel(double red, double green, double blue) {
    return red >= kMinRed && red > kRedDominance * green && red > kRedDominance * blue;
}

bool SepiaImage(Image* image, Problem& problem) {
    if (!image) {
        problem.Fail(ProblemKind::CannotEdit, "there is no image");
        return false;
    }
    if (!PrepareForColour(image, problem))
        return false;
    ExceptionScope error;
    for (std::size_t y = 0; y < image->rows; ++y) {
        PixelPacket* q = GetAuthenticPixels(image, 0, long(y), image->columns, 1, error.get());
        if (!q) {
            error.Fail(problem, "the image's pixels could not be reached");
            return false;
        }
        for (std::size_t x = 0; x < image->columns; ++x, ++q)
            Write(*q, ToneAtLuma(Luma(Read(*q)), kSepia));
        if (SyncAuthenticPixels(image, error.get()) == MagickFalse) {
            error.Fail(problem, "the image's pixels could not be written");
            return false;
        }
        // Reported as MagickCore's own edits report, so that it shows and can be stopped; every
        // sixteenth row, since each report formats a message and takes a global lock.
        if (image->progress_monitor && (y % 16 == 15 || y + 1 == image->rows) &&
            SetImageProgress(image, "Sepia/Image", MagickOffsetType(y), MagickSizeType(image->rows)) == MagickFalse)
            return problem.Fail(ProblemKind::Cancelled, "the change was stopped");
    }
    return true;
}

bool SepiaImage(Image* image) {
    Problem problem;
    return SepiaImage(image, problem);
}

bool ReduceRedEyeImage(Image* image, int cx, int cy, int radius, int mode, Problem& problem) {
    if (!image) {
        problem.Fail(ProblemKind::CannotEdit, "there is no image");
        return false;
    }
    if (mode < 0 || mode >= int(kEyeColours.size())) {
        problem.Fail(ProblemKind::CannotEdit, "unknown eye colour");
        return false;
    }
    if (radius < 0 || image->columns == 0 || image->rows == 0)
        return true;
    // The circle's bounding box, clipped to the image; 64-bit so no corner of
    // a huge or far-off circle overflows.
    const std::int64_t r = radius;
    const std::int64_t x0 = std::max<std::int64_t>(0, cx - r);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(image->columns) - 1, cx + r);
    const std::int64_t y0 = std::max<std::int64_t>(0, cy - r);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(image->rows) - 1, cy + r);
    if (x0 > x1 || y0 > y1)
        return true;
    if (!ops::MakeWritable(image)) {
        ExceptionScope::Fail(problem, &image->exception, "the image cannot be changed");
        return false;
    }
    const Rgb& eye = kEyeColours[std::size_t(mode)];
    ExceptionScope error;
    for (std::int64_t y = y0; y <= y1; ++y) {
        PixelPacket* row =
            GetAuthenticPixels(image, long(x0), long(y), std::size_t(x1 - x0 + 1), 1, error.get());
        if (!row) {
            error.Fail(problem, "the image's pixels could not be reached");
            return false;
        }
        const std::int64_t dy = y - cy;
        for (std::int64_t x = x0; x <= x1; ++x) {
            const std::int64_t dx = x - cx;
            if (dx * dx + dy * dy > r * r)
                continue;
            PixelPacket& p = row[x - x0];
            const Rgb c = Read(p);
            if (IsRedEyePixel(c[0], c[1], c[2]))
                Write(p, ToneAtLuma(PupilLuma(c), eye));
        }
        if (SyncAuthenticPixels(image, error.get()) == MagickFalse) {
            error.Fail(problem, "the image's pixels could not be written");
            return false;
        }
    }
    return true;
}

bool ReduceRedEyeImage(Image* image, int x, int y, int radius, int mode) {
    Problem problem;
    return ReduceRedEyeImage(image, x, y, radius, mode, problem);
}

} // namespace lumora
