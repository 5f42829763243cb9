#include "imaging/Bitmaps.h"

namespace lumora {

BitmapPtr CopyAs24Bits(FIBITMAP* bitmap) {
    if (!bitmap || !FreeImage_HasPixels(bitmap))
        return nullptr;
    // FreeImage_ConvertTo24Bits knows the standard bitmaps and 16 bits a channel; the grey and
    // floating-point types need the way through a standard type.
    BitmapPtr converted(FreeImage_ConvertTo24Bits(bitmap));
    if (!converted) {
        BitmapPtr standard(FreeImage_ConvertToStandardType(bitmap, TRUE));
        if (standard)
            converted.reset(FreeImage_ConvertTo24Bits(standard.get()));
    }
    return converted;
}

} // namespace lumora
