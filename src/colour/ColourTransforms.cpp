/*
 * Turns ICC profile bytes into lcms2 transforms and runs them over pixel buffers in place.
 * Profiles are opened, sorted by colour space and paired into a transform whose pixel format
 * follows the buffer's layout. The cache finds a transform by the contents of both profiles, the
 * layout and the pixel space, and builds one only on a miss. Its mutex guards the list of entries,
 * while the transforms are shared, so one dropped from the list lives on for whoever still holds
 * it.
 */
#include "colour/ColourTransforms.h"

#include "colour/LcmsHandles.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cstring>

namespace lumora {
namespace lcms {

// The smallest profile is its header and a tag count; the largest we take is far above any
// printer's tables.
constexpr std::size_t kMinProfileBytes = 132;
constexpr std::size_t kMaxProfileBytes = 16u << 20;

ProfilePtr Open(ProfileBytes bytes) {
    if (bytes.size() < kMinProfileBytes || bytes.size() > kMaxProfileBytes)
        return nullptr;
    // lcms2 takes its own copy of the block, so the caller's bytes need not outlive the profile.
    return ProfilePtr(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
}

// Empty bytes stand for sRGB, but bytes that are present and bad give null, not sRGB.
ProfilePtr OpenTarget(ProfileBytes bytes) {
    return bytes.empty() ? ProfilePtr(cmsCreate_sRGBProfile()) : Open(bytes);
}

ProfileSpace SpaceOf(cmsHPROFILE profile) {
    if (!profile)
        return ProfileSpace::None;
    // A device link or an abstract profile is no photo's colours.
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass)
        return ProfileSpace::None;
    switch (cmsGetColorSpace(profile)) {
    case cmsSigGrayData:
        return ProfileSpace::Grey;
    case cmsSigRgbData:
        return ProfileSpace::Rgb;
    case cmsSigCmykData:
        return ProfileSpace::Cmyk;
    default:
        return ProfileSpace::None;
    }
}

// Perceptual is used only when both ends support it. lcms2 counts a matrix profile, such as its
// built-in sRGB, as supporting every intent, so against sRGB the other profile decides.
cmsUInt32Number IntentFor(cmsHPROFILE source, cmsHPROFILE target) {
    return cmsIsIntentSupported(source, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) &&
                   cmsIsIntentSupported(target, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT)
               ? INTENT_PERCEPTUAL
               : INTENT_RELATIVE_COLORIMETRIC;
}

cmsUInt32Number PixelType(PixelLayout layout, ProfileSpace space) {
    const bool four = layout == PixelLayout::Bgra8;
    switch (space) {
    case ProfileSpace::Rgb:
        return four ? TYPE_BGRA_8 : TYPE_BGR_8;
    // The skipped bytes keep the step equal to the pixel size: 1 + 3 = 4 with alpha, 1 + 2 = 3
    // without.
    case ProfileSpace::Grey:
        // The pixels are grey drawn as colour (blue, green and red alike): the first byte is read.
        return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(four ? 3 : 2);
    // Zero makes MakeTransform refuse; CMYK has no in-place layout here.
    default:
        return 0;
    }
}

namespace {

// The output format is Rgb even for Grey input, since the result overwrites the same pixels: one
// byte is read and three are written.
TransformHandle MakeTransform(cmsHPROFILE source, cmsHPROFILE target, PixelLayout layout, ProfileSpace space) {
    const cmsUInt32Number in = PixelType(layout, space), out = PixelType(layout, ProfileSpace::Rgb);
    if (!source || !target || in == 0 || SpaceOf(target) != ProfileSpace::Rgb)
        return nullptr;
    return TransformHandle(cmsCreateTransform(source, in, target, out, IntentFor(source, target),
                                              cmsFLAGS_BLACKPOINTCOMPENSATION));
}

std::uint64_t Fnv1a(std::uint64_t hash, ProfileBytes bytes) {
    for (const std::uint8_t b : bytes)
        hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

bool Same(const std::vector<std::uint8_t>& kept, ProfileBytes bytes) {
    return kept.size() == bytes.size() && std::equal(kept.begin(), kept.end(), bytes.begin());
}

} // namespace
} // namespace lcms

ProfileSpace SpaceOfProfile(ProfileBytes profile) {
    const lcms::ProfilePtr opened = lcms::Open(profile);
    return lcms::SpaceOf(opened.get());
}

bool ProfileFits(ProfileBytes profile, ProfileSpace pixels) {
    const lcms::ProfilePtr opened = lcms::Open(profile);
    const ProfileSpace space = lcms::SpaceOf(opened.get());
    if (space == ProfileSpace::None || space != pixels)
        return false;
    // A profile lcms2 opens may still lack the tables a conversion needs: make one, as the
    // program will.
    const lcms::ProfilePtr srgb(cmsCreate_sRGBProfile());
    // CMYK needs its own trial because PixelType has no format for it.
    if (space == ProfileSpace::Cmyk)
        return lcms::TransformHandle(cmsCreateTransform(opened.get(), TYPE_CMYK_8, srgb.get(), TYPE_BGR_8,
                                                        lcms::IntentFor(opened.get(), srgb.get()),
                                                        cmsFLAGS_BLACKPOINTCOMPENSATION)) != nullptr;
    return lcms::MakeTransform(opened.get(), srgb.get(), PixelLayout::Bgra8, space) != nullptr;
}

// The empty result for an unusable profile is what OpenTarget reads as sRGB. The trial runs from
// sRGB to the profile, since a target needs its output side to work.
std::vector<std::uint8_t> UsableTargetProfile(std::vector<std::uint8_t> profile) {
    const lcms::ProfilePtr opened = lcms::Open(profile);
    if (lcms::SpaceOf(opened.get()) != ProfileSpace::Rgb)
        return {};
    const lcms::ProfilePtr srgb(cmsCreate_sRGBProfile());
    if (!lcms::MakeTransform(srgb.get(), opened.get(), PixelLayout::Bgra8, ProfileSpace::Rgb))
        return {};
    return profile;
}

ColourTransform::~ColourTransform() {
    cmsDeleteTransform(m_handle);
}

void ColourTransform::Convert(std::uint8_t* pixels, int width, int height, std::size_t stride) const {
    if (!pixels || width <= 0 || height <= 0)
        return;
    // lcms2 converts a pixel at a time, so the same buffer may be read and written. A screenful
    // converts in a few milliseconds on one core; a printed photo is split over them.
    const std::int64_t area = std::int64_t(width) * height;
    // The split starts at 2,097,152 pixels: 1920 x 1080 (2,073,600) stays whole, 2000 x 1500 is
    // divided.
    RunInParts(0, std::size_t(height), area >= (1 << 21), [&](std::size_t from, std::size_t to) {
        std::uint8_t* first = pixels + from * stride;
        // lcms2 leaves the extra channel alone, so alpha in a Bgra8 buffer keeps its values.
        cmsDoTransformLineStride(m_handle, first, first, cmsUInt32Number(width), cmsUInt32Number(to - from),
                                 cmsUInt32Number(stride), cmsUInt32Number(stride), 0, 0);
        return true;
    });
}

TransformPtr TransformCache::Find(ProfileBytes source, ProfileBytes target, PixelLayout layout,
                                  ProfileSpace pixels) {
    // Null means there is nothing to convert with: no source profile, equal profiles, or, further
    // down, a pair that makes no transform.
    if (source.empty() || (source.size() == target.size() && std::equal(source.begin(), source.end(), target.begin())))
        return nullptr;
    // The hash only speeds up the search. The two profiles run on without a separator, so AB with
    // C hashes like A with BC; the byte comparison below settles it.
    std::uint64_t hash = lcms::Fnv1a(lcms::Fnv1a(0xcbf29ce484222325ull, source), target);
    // The shift keeps the two values apart: layout 1 gives 1, pixels 1 gives 256.
    hash = (hash ^ std::uint64_t(layout) ^ (std::uint64_t(pixels) << 8)) * 0x100000001b3ull;
    // Held while a transform is built too, so threads asking for the same pair build it once.
    const std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->hash == hash && it->layout == layout && it->pixels == pixels && lcms::Same(it->source, source) &&
            lcms::Same(it->target, target)) {
            // Moves the hit to the end, keeping the least recently used in front: A B C with a hit
            // on A becomes B C A.
            std::rotate(it, it + 1, m_entries.end());
            return m_entries.back().transform;
        }
    TransformPtr made;
    {
        const lcms::ProfilePtr from = lcms::Open(source), to = lcms::OpenTarget(target);
        if (lcms::SpaceOf(from.get()) == pixels)
            if (lcms::TransformHandle handle = lcms::MakeTransform(from.get(), to.get(), layout, pixels))
                made = std::make_shared<const ColourTransform>(handle.release());
    }
    // Must come before the eviction, which would otherwise erase from an empty list.
    if (m_capacity == 0)
        return made;
    if (m_entries.size() >= m_capacity)
        m_entries.erase(m_entries.begin());
    // A failed attempt is stored as null as well, so a bad pair is not tried again until it is
    // evicted.
    m_entries.push_back(Entry{hash, {source.begin(), source.end()}, {target.begin(), target.end()}, layout, pixels,
                              made});
    return made;
}

std::size_t TransformCache::Size() const {
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::vector<std::uint8_t> lcms::Save(cmsHPROFILE profile) {
    // The first call, without a buffer, only asks for the size; the second writes the bytes.
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

} // namespace lumora
