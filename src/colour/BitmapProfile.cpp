/*
 * Tells what colours a FreeImage bitmap's pixels hold, tests its ICC profile against them, and
 * turns CMYK pixels into sRGB through that profile. Both the test and the conversion start from
 * the pixel space. For CMYK that space rests on a flag in the bitmap's profile record, so the flag
 * must outlive a profile that is dropped.
 */
#include "colour/BitmapProfile.h"

#include "colour/LcmsHandles.h"
#include "core/Parallel.h"

namespace lumora {

ProfileSpace PixelSpaceOf(FIBITMAP* bitmap) {
    if (!bitmap || !FreeImage_HasPixels(bitmap))
        return ProfileSpace::None;
    switch (FreeImage_GetImageType(bitmap)) {
    case FIT_BITMAP:
        // Other 32-bit bitmaps count as Rgb, so the flag alone tells the two apart.
        if (FreeImage_GetBPP(bitmap) == 32 && (FreeImage_GetICCProfile(bitmap)->flags & FIICC_COLOR_IS_CMYK))
            return ProfileSpace::Cmyk;
        // Up to 8 bits the palette decides: only one running from black to white is Grey, while a
        // reversed or coloured one counts as Rgb.
        if (FreeImage_GetBPP(bitmap) <= 8)
            return FreeImage_GetColorType(bitmap) == FIC_MINISBLACK ? ProfileSpace::Grey : ProfileSpace::Rgb;
        return ProfileSpace::Rgb;
    case FIT_UINT16:
        return ProfileSpace::Grey;
    case FIT_RGB16:
    case FIT_RGBA16:
        return ProfileSpace::Rgb;
    default:
        // Floating point and complex pixels are drawn by scaling, not through a profile.
        return ProfileSpace::None;
    }
}

ProfileBytes ProfileOf(FIBITMAP* bitmap) {
    const FIICCPROFILE* icc = bitmap ? FreeImage_GetICCProfile(bitmap) : nullptr;
    if (!icc || !icc->data || icc->size <= 0)
        return {};
    return {static_cast<const std::uint8_t*>(icc->data), std::size_t(icc->size)};
}

bool AttachProfile(FIBITMAP* bitmap, ProfileBytes profile) {
    // The limit, 16,777,216 bytes, is also the most lcms::Open accepts. It is checked before the
    // old profile is destroyed, so a refusal leaves the bitmap as it was.
    if (!bitmap || profile.empty() || profile.size() > (16u << 20))
        return false;
    FreeImage_DestroyICCProfile(bitmap);
    return FreeImage_CreateICCProfile(bitmap, const_cast<std::uint8_t*>(profile.data()), long(profile.size())) !=
           nullptr;
}

bool DropUnfitProfile(FIBITMAP* bitmap) {
    return DropUnfitProfile(bitmap, PixelSpaceOf(bitmap));
}

bool DropUnfitProfile(FIBITMAP* bitmap, ProfileSpace pixels) {
    const ProfileBytes profile = ProfileOf(bitmap);
    if (profile.empty())
        return false;
    if (ProfileFits(profile, pixels))
        return true;
    // Destroying the profile forgets its flags too: CMYK pixels stay flagged as CMYK.
    const WORD flags = FreeImage_GetICCProfile(bitmap)->flags;
    FreeImage_DestroyICCProfile(bitmap);
    FreeImage_GetICCProfile(bitmap)->flags = flags;
    return false;
}

FIBITMAP* CmykToSrgb(FIBITMAP* cmyk) {
    if (PixelSpaceOf(cmyk) != ProfileSpace::Cmyk)
        return nullptr;
    // CMYK pixels without a profile end here too: Open refuses the empty bytes, and SpaceOf gives
    // None for null.
    const lcms::ProfilePtr source = lcms::Open(ProfileOf(cmyk));
    if (lcms::SpaceOf(source.get()) != ProfileSpace::Cmyk)
        return nullptr;
    const lcms::ProfilePtr srgb(cmsCreate_sRGBProfile());
    const lcms::TransformHandle transform(cmsCreateTransform(source.get(), TYPE_CMYK_8, srgb.get(), TYPE_BGR_8,
                                                             lcms::IntentFor(source.get(), srgb.get()),
                                                             cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!transform)
        return nullptr;
    const unsigned width = FreeImage_GetWidth(cmyk), height = FreeImage_GetHeight(cmyk);
    FIBITMAP* rgb = FreeImage_Allocate(int(width), int(height), 24);
    if (!rgb)
        return nullptr;
    // Rows are padded to four bytes, so steps go by pitch: 5 pixels at 24 bits fill 15 bytes, but
    // the next row starts at 16.
    const unsigned inPitch = FreeImage_GetPitch(cmyk), outPitch = FreeImage_GetPitch(rgb);
    const BYTE* in = FreeImage_GetBits(cmyk);
    BYTE* out = FreeImage_GetBits(rgb);
    // A printer's profile is a four-dimensional table: a camera-sized photo is worth both cores.
    RunInParts(0, height, std::uint64_t(width) * height >= (1u << 20), [&](std::size_t from, std::size_t to) {
        // Parts share the transform but write separate rows.
        cmsDoTransformLineStride(transform.get(), in + from * inPitch, out + from * outPitch, width,
                                 cmsUInt32Number(to - from), inPitch, outPitch, 0, 0);
        return true;
    });
    FreeImage_SetDotsPerMeterX(rgb, FreeImage_GetDotsPerMeterX(cmyk));
    FreeImage_SetDotsPerMeterY(rgb, FreeImage_GetDotsPerMeterY(cmyk));
    // FreeImage does not count the ICC profile as metadata, so the CMYK profile stays behind.
    FreeImage_CloneMetadata(rgb, cmyk);
    return rgb;
}

} // namespace lumora
