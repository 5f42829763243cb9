#pragma once
#include "colour/ColourTransforms.h"
#include "imaging/HandlesFwd.h"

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
// The same reduction read straight from a working image's pixels, so that an edit is on screen
// before the display bitmap has caught up with it, and its transparency, which the display
// bitmap made of it does not keep, is seen. Format_RGB32, or Format_ARGB32_Premultiplied for an
// image with alpha.
QImage AreaAverage(const Image* image, QSize size);
// Whether a working image has an alpha channel.
bool HasAlpha(const Image* image);
// A working image whole, top row first, as Qt draws it (Format_ARGB32 with alpha, else
// Format_RGB32); null when memory runs out.
QImage PictureOf(const Image* image);

// Transparent parts of a photo are shown over a neutral checkerboard of squares `cell` wide, the
// first one light, from the area's corner.
constexpr int kCheckerLight = 204, kCheckerDark = 153;
void PaintCheckerboard(QPainter& painter, const QRectF& area, qreal cell);
// A picture with alpha laid over the checkerboard, opaque; one without is returned as it is.
QImage OverCheckerboard(const QImage& picture, qreal cell);

// The photo's colours as a profile shows them. `picture` (Format_RGB32, Format_ARGB32 or
// Format_BGR888, as WrapBitmap and OverCheckerboard give) is converted in place, its alpha kept;
// false for any other format.
bool ConvertColours(QImage& picture, const ColourTransform& transform);
// The layout of a picture's pixels for the transform cache; false for a format it cannot convert.
bool LayoutOf(const QImage& picture, PixelLayout& layout);
// A converted copy of a photo as WrapBitmap gives it (any format; palettes and 16-bit layouts
// become Format_RGB32 or Format_ARGB32); null when lcms2 refuses the profile or memory runs out.
QImage ConvertedCopy(const QImage& photo, TransformCache& transforms, ProfileBytes source, ProfileBytes target,
                     ProfileSpace pixels);

} // namespace lumora
