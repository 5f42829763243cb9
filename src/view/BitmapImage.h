#pragma once
#include "imaging/HandlesFwd.h"

#include <QImage>

namespace lumora {

// What the view keeps to draw one revision of a bitmap: a conversion, when Qt cannot draw the
// bitmap as it stands, and whether its transparency has been looked at.
struct DisplayCopy {
    BitmapPtr scratch;
    int alpha = -1; // -1: not looked at yet; 0: opaque; 1: some pixels are transparent
    void reset() {
        scratch.reset();
        alpha = -1;
    }
};

// A QImage over a FreeImage bitmap's pixels, rows as stored (bottom-up), without copying where
// Qt has a matching format. Other layouts (4 bits, 16 bits a channel, floating point) are converted
// into the copy, which must outlive the result; a copy already filled is taken as that conversion,
// so that it is made once per bitmap and not at every paint. A bitmap with transparency (an alpha
// channel, or a palette with a transparent colour) gives an image with an alpha channel; a
// 32-bit bitmap whose fourth byte is the same everywhere is opaque.
QImage WrapBitmap(FIBITMAP* bitmap, DisplayCopy& copy);

} // namespace lumora
