#include "view/ScreenPicture.h"

#include "core/Parallel.h"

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

struct Reduction {
    const QImage& source;
    QImage& result;
    bool bottomUp;
    int channels; // bytes a source pixel takes: blue, green, red first
    bool alpha;   // the fourth byte is (premultiplied) alpha, averaged as the others are
    std::vector<Span> columns, rows;

    // Screen rows [from, to): each source row is read once, summed into one row of columns.
    void Run(int from, int to) const {
        const int width = source.width(), height = source.height();
        const std::size_t rowValues = std::size_t(width) * std::size_t(channels);
        std::vector<std::uint32_t> sums(rowValues);
        const std::uint64_t whole = std::uint64_t(width) * std::uint64_t(height);
        for (int y = from; y < to; ++y) {
            const Span& span = rows[std::size_t(y)];
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const int row = span.first + int(k);
                const std::uint8_t* line = source.constScanLine(bottomUp ? height - 1 - row : row);
                const std::uint32_t w = span.weights[k];
                std::uint32_t* sum = sums.data();
                if (k == 0)
                    for (std::size_t i = 0; i < rowValues; ++i)
                        sum[i] = w * line[i];
                else
                    for (std::size_t i = 0; i < rowValues; ++i)
                        sum[i] += w * line[i];
            }
            auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < result.width(); ++x) {
                const Span& across = columns[std::size_t(x)];
                std::uint64_t b = 0, g = 0, r = 0, a = 0;
                const std::uint32_t* p = sums.data() + std::size_t(across.first) * std::size_t(channels);
                for (const std::uint32_t w : across.weights) {
                    b += std::uint64_t(w) * p[0];
                    g += std::uint64_t(w) * p[1];
                    r += std::uint64_t(w) * p[2];
                    if (alpha)
                        a += std::uint64_t(w) * p[3];
                    p += channels;
                }
                out[x] = qRgba(int((r + whole / 2) / whole), int((g + whole / 2) / whole),
                               int((b + whole / 2) / whole), alpha ? int((a + whole / 2) / whole) : 255);
            }
        }
    }
};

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
    Reduction reduction{source, result, bottomUp, source.format() == QImage::Format_BGR888 ? 3 : 4, alpha,
                        Spans(source.width(), size.width()), Spans(source.height(), size.height())};
    // Small photos on one core; large ones split by screen rows, each part reading its own rows.
    const std::int64_t pixels = std::int64_t(source.width()) * source.height();
    RunInParts(0, std::size_t(size.height()), pixels >= (1 << 20), [&reduction](std::size_t from, std::size_t to) {
        reduction.Run(int(from), int(to));
        return true;
    });
    return result;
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
