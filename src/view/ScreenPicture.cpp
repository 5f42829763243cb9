#include "view/ScreenPicture.h"

#include "core/Parallel.h"
#include "imaging/ExceptionScope.h"

#include <QPainter>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora {
namespace {

// The source pixels one screen pixel covers along one axis, and how much of each: measured in
// units of 1/(src*dst), source pixel i spans [i*dst, (i+1)*dst) and screen pixel j spans
// [j*src, (j+1)*src), so every weight is a whole number and a screen pixel's weights add up to src.
struct Span {
    int first = 0;
    std::vector<std::uint32_t> weights;
};

std::vector<Span> Spans(int src, int dst) {
    std::vector<Span> spans{std::size_t(dst)};
    for (int j = 0; j < dst; ++j) {
        const std::int64_t begin = std::int64_t(j) * src, end = begin + src;
        Span& span = spans[std::size_t(j)];
        span.first = int(begin / dst);
        for (std::int64_t i = span.first; i * dst < end && i < src; ++i) {
            const std::int64_t lo = std::max(i * dst, begin), hi = std::min((i + 1) * dst, end);
            span.weights.push_back(std::uint32_t(hi - lo));
        }
    }
    return spans;
}

// sum[i] (+)= the sum over `Count` lines of w[k] * lines[k][i]: nearly all of a reduction's time.
// The sums stay in registers across the lines, so that a row of sums is read and written once for
// up to four rows of the photo. Weights are below 2^16, so each product is a widening 16 x 16 bit
// multiply, which AVX2 does for a whole register at once.
template <int Count, bool First, typename Sample>
[[gnu::always_inline]] inline void WeighLines(std::uint32_t* __restrict sum, const Sample* const* lines,
                                              const std::uint16_t* w, std::size_t n) {
    const Sample* __restrict l0 = lines[0];
    const Sample* __restrict l1 = lines[Count > 1 ? 1 : 0];
    const Sample* __restrict l2 = lines[Count > 2 ? 2 : 0];
    const Sample* __restrict l3 = lines[Count > 3 ? 3 : 0];
    const std::uint32_t w0 = w[0], w1 = Count > 1 ? w[1] : 0, w2 = Count > 2 ? w[2] : 0,
                        w3 = Count > 3 ? w[3] : 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t s = w0 * l0[i];
        if constexpr (Count > 1)
            s += w1 * l1[i];
        if constexpr (Count > 2)
            s += w2 * l2[i];
        if constexpr (Count > 3)
            s += w3 * l3[i];
        sum[i] = First ? s : sum[i] + s;
    }
}
template <typename Sample>
[[gnu::always_inline]] inline void WeighRows(std::uint32_t* sum, const Sample* const* lines,
                                             const std::uint16_t* w, int count, std::size_t n, bool first) {
    switch (count * 2 + (first ? 1 : 0)) {
    case 2: return WeighLines<1, false>(sum, lines, w, n);
    case 3: return WeighLines<1, true>(sum, lines, w, n);
    case 4: return WeighLines<2, false>(sum, lines, w, n);
    case 5: return WeighLines<2, true>(sum, lines, w, n);
    case 6: return WeighLines<3, false>(sum, lines, w, n);
    case 7: return WeighLines<3, true>(sum, lines, w, n);
    case 8: return WeighLines<4, false>(sum, lines, w, n);
    default: return WeighLines<4, true>(sum, lines, w, n);
    }
}
constexpr int kLinesAtOnce = 4;
#define LUMORA_WIDE_LOOP __attribute__((target_clones("avx2", "default")))
LUMORA_WIDE_LOOP void Weigh(std::uint32_t* sum, const std::uint8_t* const* lines, const std::uint16_t* w, int count,
                            std::size_t n, bool first) {
    WeighRows(sum, lines, w, count, n, first);
}
LUMORA_WIDE_LOOP void Weigh(std::uint32_t* sum, const std::uint16_t* const* lines, const std::uint16_t* w,
                            int count, std::size_t n, bool first) {
    WeighRows(sum, lines, w, count, n, first);
}

// A screen row from a row of column sums: each screen pixel the weighed sum of the columns it
// covers, divided by `whole` and rounded. A photo has fewer than 2^28 pixels, so the sums stay
// below 2^44 and `whole` below 2^37, and the quotient of (sum + whole / 2 + 1/2) taken through a reciprocal in doubles is never off by the
// 1/(2 whole) that would change its whole part: exact, without a 64-bit division a sample.
void CollapsePlain(const std::uint32_t* sums, int stride, const Span* columns, int count, QRgb* out,
                   std::uint64_t whole, bool alpha) {
    const double reciprocal = 1.0 / double(whole), half = double(whole / 2) + 0.5;
    const auto divide = [&](std::uint64_t sum) { return int((double(sum) + half) * reciprocal); };
    for (int x = 0; x < count; ++x) {
        const Span& across = columns[x];
        std::uint64_t sum[4] = {};
        const std::uint32_t* p = sums + std::size_t(across.first) * std::size_t(stride);
        for (const std::uint32_t w : across.weights) {
            for (int c = 0; c < 4; ++c)
                sum[c] += std::uint64_t(w) * p[c];
            p += stride;
        }
        out[x] = qRgba(divide(sum[2]), divide(sum[1]), divide(sum[0]), alpha ? divide(sum[3]) : 255);
    }
}

// The same with a pixel's four sums in one register.
__attribute__((target("avx2"))) void CollapseWide(const std::uint32_t* sums, int stride, const Span* columns,
                                                  int count, QRgb* out, std::uint64_t whole, bool alpha) {
    // A 64-bit whole number below 2^52 becomes a double through the bits of 2^52 + n.
    const __m256i magicBits = _mm256_set1_epi64x(0x4330000000000000);
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);
    const __m256d half = _mm256_set1_pd(double(whole / 2) + 0.5), reciprocal = _mm256_set1_pd(1.0 / double(whole));
    const __m128i opaque = _mm_set1_epi32(alpha ? 0 : int(0xff000000u));
    for (int x = 0; x < count; ++x) {
        const Span& across = columns[x];
        __m256i sum = _mm256_setzero_si256();
        const std::uint32_t* p = sums + std::size_t(across.first) * std::size_t(stride);
        for (const std::uint32_t w : across.weights) {
            const __m256i samples = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            sum = _mm256_add_epi64(sum, _mm256_mul_epu32(samples, _mm256_set1_epi64x(w)));
            p += stride;
        }
        const __m256d exact = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(sum, magicBits)), magic);
        const __m128i q = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(exact, half), reciprocal));
        // Blue, green, red, alpha as bytes: a QRgb in memory.
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(q, q), _mm_setzero_si128());
        out[x] = QRgb(_mm_cvtsi128_si32(_mm_or_si128(bytes, opaque)));
    }
}

void Collapse(const std::uint32_t* sums, int stride, const Span* columns, int count, QRgb* out, std::uint64_t whole,
              bool alpha) {
    static const bool wide = __builtin_cpu_supports("avx2");
    (wide ? CollapseWide : CollapsePlain)(sums, stride, columns, count, out, whole, alpha);
}
#undef LUMORA_WIDE_LOOP

// Rows of samples (8 or 16 bits), `stride` to a pixel with blue, green, red first, and alpha
// fourth when `alpha`; rows(y, n, lines) points lines[0 .. n) at the photo's rows y .. y + n from
// the top, false when they cannot be had.
template <typename Sample, typename RowOf>
struct Reduction {
    RowOf rows;
    int width, height;
    QImage& result;
    int stride;
    bool alpha; // the fourth sample is (premultiplied) alpha, averaged as the others are
    std::vector<Span> columns, spans;

    // Screen rows [from, to): each source row is read once, summed into one row of columns.
    bool Run(int from, int to) const {
        const std::size_t rowValues = std::size_t(width) * std::size_t(stride);
        // One more than the row: a pixel's four samples are read at once, also when it has three.
        std::vector<std::uint32_t> sums(rowValues + 1);
        // Each screen pixel's weights add up to width * height; a 16-bit sample is 257 times an
        // 8-bit one.
        const std::uint64_t whole =
            std::uint64_t(width) * std::uint64_t(height) * (sizeof(Sample) == 2 ? 257u : 1u);
        for (int y = from; y < to; ++y) {
            const Span& span = spans[std::size_t(y)];
            for (std::size_t k = 0; k < span.weights.size(); k += kLinesAtOnce) {
                const int count = int(std::min<std::size_t>(kLinesAtOnce, span.weights.size() - k));
                const Sample* lines[kLinesAtOnce];
                if (!rows(span.first + int(k), count, lines))
                    return false;
                std::uint16_t weights[kLinesAtOnce];
                for (int j = 0; j < count; ++j)
                    weights[j] = std::uint16_t(span.weights[k + std::size_t(j)]);
                Weigh(sums.data(), lines, weights, count, rowValues, k == 0);
            }
            Collapse(sums.data(), stride, columns.data(), result.width(),
                     reinterpret_cast<QRgb*>(result.scanLine(y)), whole, alpha);
        }
        return true;
    }
};

template <typename Sample, typename RowOf>
Reduction<Sample, RowOf> MakeReduction(RowOf rows, int width, int height, QImage& result, int stride, bool alpha) {
    return Reduction<Sample, RowOf>{rows,      width, height, result, stride, alpha, Spans(width, result.width()),
                                    Spans(height, result.height())};
}

// MagickCore's pixels (blue, green, red, opacity) as premultiplied blue, green, red, alpha.
void Premultiply(const PixelPacket* from, std::size_t count, Quantum* to) {
    constexpr std::uint32_t kRange = QuantumRange;
    for (std::size_t i = 0; i < count; ++i, to += 4) {
        const std::uint32_t a = kRange - std::min<std::uint32_t>(from[i].opacity, kRange);
        to[0] = Quantum((from[i].blue * a + kRange / 2) / kRange);
        to[1] = Quantum((from[i].green * a + kRange / 2) / kRange);
        to[2] = Quantum((from[i].red * a + kRange / 2) / kRange);
        to[3] = Quantum(a);
    }
}

// Large photos on every core, split by screen rows, each part reading its own rows.
bool SplitLarge(std::int64_t pixels) {
    return pixels >= (1 << 20);
}

} // namespace

QImage AreaAverage(const QImage& photo, QSize size, bool bottomUp) {
    if (photo.isNull() || size.isEmpty() || size.width() > photo.width() || size.height() > photo.height())
        return {};
    // Blue, green, red in the first three bytes of each pixel; anything else is converted first. A
    // photo with transparency is averaged premultiplied, so that a transparent pixel's colour, which
    // nobody sees, does not bleed into its neighbours.
    const bool alpha = photo.hasAlphaChannel();
    QImage converted;
    const bool direct = !alpha && (photo.format() == QImage::Format_BGR888 || photo.format() == QImage::Format_RGB32);
    if (!direct) {
        converted = photo.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (converted.isNull())
            return {};
    }
    const QImage& source = direct ? photo : converted;
    QImage result(size, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (result.isNull())
        return {};
    const int height = source.height();
    const auto rows = [&source, bottomUp, height](int y, int count, const std::uint8_t** lines) {
        for (int j = 0; j < count; ++j)
            lines[j] = source.constScanLine(bottomUp ? height - 1 - (y + j) : y + j);
        return true;
    };
    const auto reduction = MakeReduction<std::uint8_t>(rows, source.width(), height, result,
                                                       source.format() == QImage::Format_BGR888 ? 3 : 4, alpha);
    RunInParts(0, std::size_t(size.height()), SplitLarge(std::int64_t(source.width()) * height),
               [&reduction](std::size_t from, std::size_t to) { return reduction.Run(int(from), int(to)); });
    return result;
}

bool HasAlpha(const Image* image) {
    return image && image->matte == MagickTrue;
}

QImage AreaAverage(const Image* image, QSize size) {
    if (!image || size.isEmpty() || std::size_t(size.width()) > image->columns ||
        std::size_t(size.height()) > image->rows)
        return {};
    const bool alpha = HasAlpha(image);
    QImage result(size, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (result.isNull())
        return {};
    const int width = int(image->columns), height = int(image->rows);
    const bool done = RunInParts(0, std::size_t(size.height()), SplitLarge(std::int64_t(width) * height),
                                 [&](std::size_t from, std::size_t to) {
                                     // A cache view of its own: MagickCore keeps one read position
                                     // a view. In memory, a whole row is a pointer into the cache.
                                     ExceptionScope error;
                                     CacheView* view = AcquireVirtualCacheView(image, error.get());
                                     if (!view)
                                         return false;
                                     // Rows asked for together come in one piece, also
                                     // when they are copied out of a cache on disk.
                                     // With alpha, the rows are premultiplied first (MagickCore keeps
                                     // opacity, not alpha), so that a clear pixel's colour does not
                                     // bleed into its neighbours.
                                     std::vector<Quantum> premultiplied;
                                     const auto rows = [&](int y, int count, const Quantum** lines) {
                                         const PixelPacket* p = GetCacheViewVirtualPixels(
                                             view, 0, y, std::size_t(width), std::size_t(count), error.get());
                                         if (!p)
                                             return false;
                                         const std::size_t n = std::size_t(width) * std::size_t(count);
                                         if (alpha) {
                                             premultiplied.resize(n * 4);
                                             Premultiply(p, n, premultiplied.data());
                                         }
                                         for (int j = 0; j < count; ++j) {
                                             const std::size_t at = std::size_t(j) * std::size_t(width);
                                             lines[j] = alpha ? premultiplied.data() + at * 4 : &p[at].blue;
                                         }
                                         return true;
                                     };
                                     const auto reduction =
                                         MakeReduction<Quantum>(rows, width, height, result, 4, alpha);
                                     const bool ran = reduction.Run(int(from), int(to));
                                     DestroyCacheView(view);
                                     return ran;
                                 });
    return done ? result : QImage();
}

QImage PictureOf(const Image* image) {
    if (!image || image->columns > std::size_t(INT32_MAX / 4) || image->rows > std::size_t(INT32_MAX))
        return {};
    const bool alpha = HasAlpha(image);
    QImage picture(int(image->columns), int(image->rows), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    // Row by row: a QImage's rows may be padded.
    ExceptionScope error;
    for (int y = 0; y < picture.height(); ++y)
        if (!ExportImagePixels(image, 0, y, image->columns, 1, "BGRA", CharPixel, picture.scanLine(y), error.get()))
            return {};
    return picture;
}

void PaintCheckerboard(QPainter& painter, const QRectF& area, qreal cell) {
    cell = std::max<qreal>(cell, 1.0);
    painter.fillRect(area, QColor(kCheckerLight, kCheckerLight, kCheckerLight));
    const QColor dark(kCheckerDark, kCheckerDark, kCheckerDark);
    const int columns = int(std::ceil(area.width() / cell)), rows = int(std::ceil(area.height() / cell));
    for (int j = 0; j < rows; ++j)
        for (int i = (j + 1) % 2; i < columns; i += 2) {
            const QRectF square(area.left() + i * cell, area.top() + j * cell, cell, cell);
            painter.fillRect(square.intersected(area), dark);
        }
}

QImage OverCheckerboard(const QImage& picture, qreal cell) {
    if (picture.isNull() || !picture.hasAlphaChannel())
        return picture;
    QImage out(picture.size(), QImage::Format_RGB32);
    if (out.isNull())
        return {};
    QPainter painter(&out);
    PaintCheckerboard(painter, QRectF(QPointF(0, 0), QSizeF(picture.size())), cell);
    painter.drawImage(QPoint(0, 0), picture);
    painter.end();
    out.setDevicePixelRatio(picture.devicePixelRatio());
    return out;
}

bool LayoutOf(const QImage& picture, PixelLayout& layout) {
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        layout = PixelLayout::Bgra8;
        return true;
    case QImage::Format_BGR888:
        layout = PixelLayout::Bgr8;
        return true;
    default:
        return false;
    }
}

bool ConvertColours(QImage& picture, const ColourTransform& transform) {
    PixelLayout layout{};
    if (picture.isNull() || !LayoutOf(picture, layout))
        return false;
    transform.Convert(picture.bits(), picture.width(), picture.height(), std::size_t(picture.bytesPerLine()));
    return true;
}

QImage ConvertedCopy(const QImage& photo, TransformCache& transforms, ProfileBytes source, ProfileBytes target,
                     ProfileSpace pixels) {
    // A palette or a 16-bit layout has no bytes lcms2 reads: it becomes 8 bits a channel first.
    PixelLayout layout = PixelLayout::Bgra8;
    const bool direct = LayoutOf(photo, layout);
    const TransformPtr transform = transforms.Find(source, target, layout, pixels);
    if (!transform)
        return {};
    QImage copy =
        direct ? photo.copy()
               : photo.convertToFormat(photo.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (!ConvertColours(copy, *transform))
        return {};
    return copy;
}

} // namespace lumora
