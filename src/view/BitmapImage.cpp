#include "view/BitmapImage.h"

#include "imaging/Bitmaps.h"

namespace lumora {
namespace {

QImage Wrap(FIBITMAP* b, QImage::Format format) {
    return QImage(FreeImage_GetBits(b), static_cast<int>(FreeImage_GetWidth(b)),
                  static_cast<int>(FreeImage_GetHeight(b)), static_cast<qsizetype>(FreeImage_GetPitch(b)),
                  format);
}

QList<QRgb> ColorTable(FIBITMAP* b) {
    QList<QRgb> table;
    const RGBQUAD* palette = FreeImage_GetPalette(b);
    for (unsigned i = 0; palette && i < FreeImage_GetColorsUsed(b); ++i)
        table.append(qRgb(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue));
    return table;
}

} // namespace

QImage WrapBitmap(FIBITMAP* bitmap, BitmapPtr& scratch) {
    if (!bitmap || !FreeImage_HasPixels(bitmap))
        return {};
    if (FreeImage_GetImageType(bitmap) == FIT_BITMAP) {
        switch (FreeImage_GetBPP(bitmap)) {
        case 1: {
            QImage image = Wrap(bitmap, QImage::Format_Mono);
            image.setColorTable(ColorTable(bitmap));
            return image;
        }
        case 8: {
            QImage image = Wrap(bitmap, QImage::Format_Indexed8);
            image.setColorTable(ColorTable(bitmap));
            return image;
        }
        case 16:
            if (FreeImage_GetRedMask(bitmap) == FI16_565_RED_MASK)
                return Wrap(bitmap, QImage::Format_RGB16);
            return Wrap(bitmap, QImage::Format_RGB555);
        case 24:
            return Wrap(bitmap, QImage::Format_BGR888);
        case 32:
            return Wrap(bitmap, QImage::Format_RGB32); // alpha is not drawn
        default:
            break;
        }
    }
    if (!scratch)
        scratch = CopyAs24Bits(bitmap);
    return scratch ? Wrap(scratch.get(), QImage::Format_BGR888) : QImage();
}

} // namespace lumora
