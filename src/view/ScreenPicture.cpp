#include "view/ScreenPicture.h"

#include "core/Parallel.h"
#include "imaging/ExceptionScope.h"

#include <QPainter>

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

// sum[i] (+)= w * line[i]: nearly all of a reduction's time. Weights are below 2^16, so each
// product is a widening 16 x 16 bit multiply, which AVX2 does for a whole register at once.
template <typename Sample>
[[gnu::always_inline]] inline void WeighRow(std::uint32_t* sum, const Sample* line, std::size_t n, std::uint16_t w,
                                            bool first) {
    if (first)
        for (std::size_t i = 0; i < n; ++i)
            sum[i] = std::uint32_t(w) * line[i];
    else
        for (std::size_t i = 0; i < n; ++i)
            sum[i] += std::uint32_t(w) * line[i];
}
#define LUMORA_WIDE_LOOP __attribute__((target_clones("avx2", "default")))
LUMORA_WIDE_LOOP void Weigh(std::uint32_t* sum, const std::uint8_t* line, std::size_t n, std::uint16_t w, bool first) {
    WeighRow(sum, line, n, w, first);
}
LUMORA_WIDE_LOOP void Weigh(std::uint32_t* sum, const std::uint16_t* line, std::size_t n, std::uint16_t w,
                            bool first) {
    WeighRow(sum, line, n, w, first);
}
#undef LUMORA_WIDE_LOOP

// Rows of samples (8 or 16 bits), `stride` to a pixel with blue, green, red first, and alpha
// fourth when `alpha`; row(y) gives the photo's row y from the top.
template <typename Sample, typename RowOf>
struct Reduction {
    RowOf row;
    int width, height;
    QImage& result;
    int stride;
    bool alpha; // the fourth sample is (premultiplied) alpha, averaged as the others are
    std::vector<Span> columns, rows;

    // Screen rows [from, to): each source row is read once, summed into one row of columns.
    bool Run(int from, int to) const {
        const std::size_t rowValues = std::size_t(width) * std::size_t(stride);
        std::vector<std::uint32_t> sums(rowValues);
        // Each screen pixel's weights add up to width * height; a 16-bit sample is 257 times an
        // 8-bit one.
        const std::uint64_t whole =
            std::uint64_t(width) * std::uint64_t(height) * (sizeof(Sample) == 2 ? 257u : 1u);
        for (int y = from; y < to; ++y) {
            const Span& span = rows[std::size_t(y)];
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const Sample* line = row(span.first + int(k));
                if (!line)
                    return false;
                Weigh(sums.data(), line, rowValues, std::uint16_t(span.weights[k]), k == 0);
            }
            auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < result.width(); ++x) {
                const Span& across = columns[std::size_t(x)];
                std::uint64_t b = 0, g = 0, r = 0, a = 0;
                const std::uint32_t* p = sums.data() + std::size_t(across.first) * std::size_t(stride);
                for (const std::uint32_t w : across.weights) {
                    b += std::uint64_t(w) * p[0];
                    g += std::uint64_t(w) * p[1];
                    r += std::uint64_t(w) * p[2];
                    if (alpha)
                        a += std::uint64_t(w) * p[3];
                    p += stride;
                }
                out[x] = qRgba(int((r + whole / 2) / whole), int((g + whole / 2) / whole),
                               int((b + whole / 2) / whole), alpha ? int((a + whole / 2) / whole) : 255);
            }
        }
        return true;
    }
};

template <typename Sample, typename RowOf>
Reduction<Sample, RowOf> MakeReduction(RowOf row, int width, int height, QImage& result, int stride, bool alpha) {
    return Reduction<Sample, RowOf>{row,       width, height, result, stride, alpha, Spans(width, result.width()),
                                    Spans(height, result.height())};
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
    const auto row = [&source, bottomUp, height](int y) {
        return source.constScanLine(bottomUp ? height - 1 - y : y);
    };
    const auto reduction = MakeReduction<std::uint8_t>(row, source.width(), height, result,
                                                       source.format() == QImage::Format_BGR888 ? 3 : 4, alpha);
    RunInParts(0, std::size_t(size.height()), SplitLarge(std::int64_t(source.width()) * height),
               [&reduction](std::size_t from, std::size_t to) { return reduction.Run(int(from), int(to)); });
    return result;
}

QImage AreaAverage(const Image* image, QSize size) {
    if (!image || size.isEmpty() || std::size_t(size.width()) > image->columns ||
        std::size_t(size.height()) > image->rows)
        return {};
    QImage result(size, QImage::Format_RGB32);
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
                                     const auto row = [&](int y) {
                                         const PixelPacket* p = GetCacheViewVirtualPixels(
                                             view, 0, y, std::size_t(width), 1, error.get());
                                         return p ? &p->blue : nullptr;
                                     };
                                     const auto reduction =
                                         MakeReduction<Quantum>(row, width, height, result, 4, false);
                                     const bool ran = reduction.Run(int(from), int(to));
                                     DestroyCacheView(view);
                                     return ran;
                                 });
    return done ? result : QImage();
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
