#pragma once
#include <QImage>
#include <QRectF>
#include <QSize>

class QPainter;

namespace lumora {

// The photo reduced to the size it has on screen by area averaging: each screen pixel is the mean
// of the photo pixels it covers, each weighed by the part of it that falls inside. Fine detail
// (fabric, brick, foliage, a zone plate) then averages out instead of folding into moiré, as it
// does when a 24 MP photo is sampled at a few points per screen pixel.
//
// `source` holds the rows as stored; `bottomUp` says the first one is the photo's bottom row. The
// result is top-down, Format_RGB32 (Format_ARGB32_Premultiplied for a source with alpha), exactly `size`. Both sides of `size` must be at most the
// source's (a reduction); a null image otherwise, or when memory runs out. Large photos are
// reduced on every core.
QImage AreaAverage(const QImage& source, QSize size, bool bottomUp);

// Transparent parts of a photo are shown over a neutral checkerboard of squares `cell` wide, the
// first one light, from the area's corner.
constexpr int kCheckerLight = 204, kCheckerDark = 153;
void PaintCheckerboard(QPainter& painter, const QRectF& area, qreal cell);
// A picture with alpha laid over the checkerboard, opaque; one without is returned as it is.
QImage OverCheckerboard(const QImage& picture, qreal cell);

} // namespace lumora
