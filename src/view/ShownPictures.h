#pragma once
// What the view keeps of the photo to draw it, made at the first paint that needs it and valid for
// one revision of the document: the bitmap's pixels as Qt draws them, the photo reduced to the
// screen with its colours converted, the same before conversion (a Negative, Flip or Flop is drawn
// by changing it), and the converted copy an enlargement or a printer draws. Kept apart from the
// paint code, which only asks for these, and from the document, which it never changes.
#include "colour/ColourTransforms.h"
#include "core/PictureChange.h"
#include "imaging/HandlesFwd.h"
#include "view/BitmapImage.h"

#include <QImage>

#include <cstdint>

namespace lumora {

class ShownPictures {
public:
    // The side of a transparency checkerboard square, in the view's pixels.
    static constexpr int kCheckerCell = 8;

    // The document is at `revision` and shows `shown` (its display bitmap `bitmap`, or a first
    // look). A change made from the revision kept (`derivedOf`, changed `how`) is applied to the
    // picture kept, and no pixel of the photo is read; any other change drops everything kept.
    void Follow(std::uint64_t revision, std::uint64_t derivedOf, PictureChange how, FIBITMAP* shown,
                const FIBITMAP* bitmap);
    // The reduction on screen, null when none is made for this revision yet.
    const QImage& Screen() const { return m_screen; }
    // Puts a reduced picture of `bitmap` on screen: its transparency over the checkerboard, its
    // colours converted; `ratio` its pixel ratio.
    void ShowReduced(QImage plain, FIBITMAP* bitmap, qreal ratio) { Show(std::move(plain), bitmap, ratio, {}); }
    // The bitmap's pixels as Qt draws them (converted once for this revision when Qt cannot).
    QImage Pixels(FIBITMAP* bitmap) { return WrapBitmap(bitmap, m_displayCopy); }
    // A working image's pixels, top row first, made once for this revision.
    const QImage& PictureOfImage(const Image* image);
    // `image` (the pixels of `bitmap`) with its colours converted for the printer (sRGB) or the
    // screen, made once for this revision; `image` itself when it has no profile, or lcms2 refuses it.
    const QImage& InColour(FIBITMAP* bitmap, const QImage& image, bool printer);

private:
    // `spare`, a picture no longer shown, may take the converted colours: a new screenful, all
    // fresh pages, costs more than a Negative itself.
    void Show(QImage plain, FIBITMAP* bitmap, qreal ratio, QImage spare);

    std::uint64_t m_revision = UINT64_MAX;
    DisplayCopy m_displayCopy;
    QImage m_imagePicture;
    QImage m_screen;
    // The reduction before its colours were converted, when it had no transparency (none laid over
    // a checkerboard), and the bitmap it shows.
    QImage m_plain;
    const FIBITMAP* m_plainOf = nullptr;
    TransformCache m_transforms;
    QImage m_colourCopy;
    bool m_colourCopySrgb = false;
};

} // namespace lumora
