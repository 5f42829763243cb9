#include "view/ShownPictures.h"

#include "colour/BitmapProfile.h"
#include "view/ScreenColour.h"
#include "view/ScreenPicture.h"

#include <cstring>

namespace lumora {

void ShownPictures::Follow(std::uint64_t revision, std::uint64_t derivedOf, PictureChange how, FIBITMAP* shown,
                           const FIBITMAP* bitmap) {
    if (revision == m_revision)
        return;
    // Where a mean fell exactly halfway between two levels, the changed picture may be a level off
    // the reduction of the new pixels, as a reduction of the display bitmap may be.
    const bool fromPicture = derivedOf != 0 && derivedOf == m_revision && !m_plain.isNull() && m_plainOf == bitmap &&
                             shown == bitmap;
    const qreal ratio = m_screen.devicePixelRatio();
    QImage plain = fromPicture ? std::move(m_plain) : QImage();
    QImage spare = std::move(m_screen);
    if (spare.constBits() == plain.constBits())
        spare = QImage(); // no colours converted: the same picture
    m_displayCopy.reset();
    m_imagePicture = QImage();
    m_screen = QImage();
    m_plain = QImage();
    m_colourCopy = QImage();
    m_revision = revision;
    if (plain.isNull())
        return;
    switch (how) {
    case PictureChange::Negative:
        plain.invertPixels(QImage::InvertRgb);
        break;
    case PictureChange::Flip:
        plain.mirror(false, true);
        break;
    case PictureChange::Flop:
        plain.mirror(true, false);
        break;
    case PictureChange::None:
        break;
    }
    Show(std::move(plain), shown, ratio, std::move(spare));
}

void ShownPictures::Show(QImage plain, FIBITMAP* bitmap, qreal ratio, QImage spare) {
    plain.setDevicePixelRatio(ratio);
    const bool opaque = !plain.isNull() && !plain.hasAlphaChannel();
    m_plain = opaque ? plain : QImage();
    m_plainOf = opaque ? bitmap : nullptr;
    // Transparency is laid over the checkerboard once, with the reduction.
    m_screen = OverCheckerboard(plain, kCheckerCell * ratio);
    // A profile's colours are converted after the reduction, on the few pixels that are drawn.
    // The plain picture keeps its own: they go to a spare of the same shape when there is one.
    if (const ProfileBytes profile = ProfileOf(bitmap); !profile.empty() && !m_screen.isNull())
        if (const TransformPtr transform =
                m_transforms.Find(profile, ScreenProfile(), PixelLayout::Bgra8, PixelSpaceOf(bitmap))) {
            if (opaque && spare.isDetached() && spare.size() == plain.size() && spare.format() == plain.format() &&
                spare.bytesPerLine() == plain.bytesPerLine()) {
                std::memcpy(spare.bits(), plain.constBits(), std::size_t(plain.sizeInBytes()));
                spare.setDevicePixelRatio(ratio);
                m_screen = std::move(spare);
            }
            ConvertColours(m_screen, *transform);
        }
}

const QImage& ShownPictures::PictureOfImage(const Image* image) {
    if (m_imagePicture.isNull())
        m_imagePicture = PictureOf(image);
    return m_imagePicture;
}

const QImage& ShownPictures::InColour(FIBITMAP* bitmap, const QImage& image, bool printer) {
    const ProfileBytes profile = ProfileOf(bitmap);
    if (profile.empty())
        return image;
    // Paper is sRGB; so is a screen without a profile of its own, which then shares the copy.
    const bool srgb = printer || ScreenProfile().empty();
    if (m_colourCopy.isNull() || m_colourCopySrgb != srgb) {
        m_colourCopy = ConvertedCopy(image, m_transforms, profile, srgb ? ProfileBytes() : ProfileBytes(ScreenProfile()),
                                     PixelSpaceOf(bitmap));
        m_colourCopySrgb = srgb;
    }
    return m_colourCopy.isNull() ? image : m_colourCopy;
}

} // namespace lumora
