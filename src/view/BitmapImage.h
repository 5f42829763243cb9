#pragma once
#include "imaging/Handles.h"

#include <QImage>

namespace lumora {

// A QImage over a FreeImage bitmap's pixels, rows as stored (bottom-up), without copying where
// Qt has a matching format. Other layouts (4 bits, 16 bits a channel, floating point) are converted
// to 24 bits into scratch, which must outlive the result; a scratch already filled is taken as that
// conversion, so that it is made once per bitmap and not at every paint.
QImage WrapBitmap(FIBITMAP* bitmap, BitmapPtr& scratch);

} // namespace lumora
