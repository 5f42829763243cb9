#pragma once
// Colour management with lcms2: a photo's embedded ICC profile turned into a transform to the
// screen's profile (or sRGB, for paper), made once and kept.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lumora {

using ProfileBytes = std::span<const std::uint8_t>;

// Pixels a transform converts in place: 8 bits a channel, blue first, as FreeImage stores 24 bits
// and QImage::Format_RGB32 / Format_ARGB32 lie in memory here. A fourth byte (alpha, or the
// padding of Format_RGB32) is left as it is.
enum class PixelLayout { Bgr8, Bgra8 };

// The colours a profile describes, or a bitmap's pixels hold.
enum class ProfileSpace { None, Grey, Rgb, Cmyk };

// What lcms2 makes of a profile's bytes: None when it refuses them (garbage, truncated, too large)
// or they describe another space (Lab, a device link).
ProfileSpace SpaceOfProfile(ProfileBytes profile);

// Whether a photo's pixels of `pixels` can be drawn through this profile: lcms2 opens it, its
// space is the pixels' own, and a transform to sRGB can be made from it.
bool ProfileFits(ProfileBytes profile, ProfileSpace pixels);

// The screen's profile as it will be used: the bytes when they are an RGB profile lcms2 can
// convert into, otherwise nothing (sRGB).
std::vector<std::uint8_t> UsableTargetProfile(std::vector<std::uint8_t> profile);

// One lcms2 transform; shared, as the cache may drop it while a conversion still runs.
class ColourTransform {
public:
    explicit ColourTransform(void* handle) noexcept : m_handle(handle) {}
    ~ColourTransform();
    ColourTransform(const ColourTransform&) = delete;
    ColourTransform& operator=(const ColourTransform&) = delete;

    // Converts `height` rows of `width` pixels in place, `stride` bytes apart; a large area on
    // every core.
    void Convert(std::uint8_t* pixels, int width, int height, std::size_t stride) const;

private:
    void* m_handle;
};
using TransformPtr = std::shared_ptr<const ColourTransform>;

// Making a transform costs far more than converting a screenful of pixels: each is kept for its
// source profile, target profile and layout. Perceptual intent (relative colorimetric where the
// profiles have no perceptual table), black-point compensation on.
class TransformCache {
public:
    explicit TransformCache(std::size_t capacity = 8) : m_capacity(capacity) {}

    // The transform from `source`, a profile of pixels in `pixels` (Grey or Rgb), to the RGB
    // profile `target` (empty: sRGB). Null means no conversion: lcms2 refuses a profile, the
    // source does not fit the pixels, or the two are the same bytes. A refusal is kept too.
    TransformPtr Find(ProfileBytes source, ProfileBytes target, PixelLayout layout, ProfileSpace pixels);

    std::size_t Size() const;

private:
    struct Entry {
        std::uint64_t hash;
        std::vector<std::uint8_t> source, target;
        PixelLayout layout;
        ProfileSpace pixels;
        TransformPtr transform;
    };
    mutable std::mutex m_mutex;
    std::size_t m_capacity;
    std::vector<Entry> m_entries; // the most recently used last
};

} // namespace lumora
