/*
 * Presents FreeImage pixels to Qt's painting as a QImage. WrapBitmap picks a Qt format from the
 * bitmap's type and depth and lays the image straight over the pixels; what has no match goes
 * through a conversion held in the caller's DisplayCopy. That copy also remembers the alpha test
 * between calls, so the caller must reset it when the bitmap changes. A null image means no pixels
 * or a failed conversion.
 */
#include "view/BitmapImage.h"

#include "imaging/Bitmaps.h"
#include "imaging/Handles.h"

namespace lumora {
namespace {

QImage Wrap(FIBITMAP* b, QImage::Format format) {
    // QImage neither copies nor frees this buffer, so the bitmap must outlive the image. The pitch
    // is passed because rows may end in padding.
    return QImage(FreeImage_GetBits(b), static_cast<int>(FreeImage_GetWidth(b)),
                  static_cast<int>(FreeImage_GetHeight(b)), static_cast<qsizetype>(FreeImage_GetPitch(b)),
                  format);
}

// The palette, with the transparency table's alpha where the bitmap has one.
QList<QRgb> ColorTable(FIBITMAP* b) {
    QList<QRgb> table;
    const RGBQUAD* palette = FreeImage_GetPalette(b);
    const BYTE* alpha = FreeImage_IsTransparent(b) ? FreeImage_GetTransparencyTable(b) : nullptr;
    const unsigned alphas = alpha ? FreeImage_GetTransparencyCount(b) : 0;
    // The transparency table may be shorter than the palette: with 1 entry for 256 colours, colour
    // 0 takes its alpha and 1 to 255 get 255.
    for (unsigned i = 0; palette && i < FreeImage_GetColorsUsed(b); ++i)
        table.append(qRgba(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue, i < alphas ? alpha[i] : 255));
    return table;
}

} // namespace

QImage WrapBitmap(FIBITMAP* bitmap, DisplayCopy& copy) {
    if (!bitmap || !FreeImage_HasPixels(bitmap))
        return {};
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (type == FIT_BITMAP) {
        switch (bpp) {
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
            // Looked at once per bitmap: the whole photo may have to be read to know.
            if (copy.alpha < 0)
                copy.alpha = FourthByteIsAlpha(bitmap) ? 1 : 0;
            return Wrap(bitmap, copy.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        default:
            break;
        }
    }
    // A failed conversion leaves this null, so the next call tries again.
    if (!copy.scratch) {
        // 16 bits a channel with alpha: 8 bits a channel with alpha; everything else as 24 bits.
        const bool transparent = type == FIT_RGBA16 && FreeImage_IsTransparent(bitmap);
        copy.scratch = transparent ? BitmapPtr(FreeImage_ConvertTo32Bits(bitmap)) : CopyAs24Bits(bitmap);
        copy.alpha = transparent && copy.scratch && FourthByteIsAlpha(copy.scratch.get()) ? 1 : 0;
    }
    if (!copy.scratch)
        return {};
    // Later calls skip the conversion, so the copy's own depth tells which kind was made.
    if (FreeImage_GetBPP(copy.scratch.get()) == 32)
        return Wrap(copy.scratch.get(), copy.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return Wrap(copy.scratch.get(), QImage::Format_BGR888);
}

} // namespace lumora
