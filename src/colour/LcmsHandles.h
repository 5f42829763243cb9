#pragma once
// lcms2's handles with owners, for the colour library's own files.
#include "colour/ColourTransforms.h"

#include <lcms2.h>

#include <memory>
#include <vector>

namespace lumora::lcms {

struct ProfileCloser {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

// A profile from a file's bytes; null for what lcms2 refuses. Sizes are checked first: a profile
// came from a photo, and says what it likes about itself.
ProfilePtr Open(ProfileBytes bytes);
// The target of a conversion: these bytes, or sRGB when there are none.
ProfilePtr OpenTarget(ProfileBytes bytes);
ProfileSpace SpaceOf(cmsHPROFILE profile);
// The intent lcms2 is asked for: perceptual where both profiles have it.
cmsUInt32Number IntentFor(cmsHPROFILE source, cmsHPROFILE target);
// A profile as the bytes of an ICC file; empty when lcms2 cannot write it.
std::vector<std::uint8_t> Save(cmsHPROFILE profile);
// lcms2's pixel type for `layout` read as `space` (a grey value in the first byte of each pixel).
cmsUInt32Number PixelType(PixelLayout layout, ProfileSpace space);

} // namespace lumora::lcms
