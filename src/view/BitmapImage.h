#pragma once
#include "imaging/Handles.h"

#include <QImage>

namespace lumora {

// A QImage over a FreeImage bitmap's pixels, rows as stored (bottom-up), without copying where
// Qt has a matching format. Other layouts are converted into scratch, which must outlive the result.
QImage WrapBitmap(FIBITMAP* bitmap, BitmapPtr& scratch);

} // namespace lumora
