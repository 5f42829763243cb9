#include "imaging/Handles.h"

namespace lumora {

void BitmapDeleter::operator()(FIBITMAP* bitmap) const noexcept {
    FreeImage_Unload(bitmap);
}

void ImageDeleter::operator()(Image* image) const noexcept {
    DestroyImage(image);
}

} // namespace lumora
