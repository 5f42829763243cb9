// The transforms a photo's profile is drawn through: made once per profile, target and layout, and
// none at all for a profile lcms2 refuses or that does not fit the pixels.
#include "ColourTestSupport.h"
#include "colour/ColourTransforms.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumora;
using namespace lumora::test;

namespace {

// Takes the bytes by value, so the caller's profile stays whole for the cases that follow.
std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

} // namespace

TEST(TransformCacheTest, EqualProfileBytesShareOneTransform) {
    TransformCache cache;
    // Two vectors with equal bytes at different addresses: the lookup must go by content, not by
    // pointer.
    const std::vector<std::uint8_t> adobe = FileBytes(kAdobeRgbPath), again = FileBytes(kAdobeRgbPath);
    const std::vector<std::uint8_t> p3 = P3Profile();
    ASSERT_FALSE(adobe.empty());
    // An empty target means sRGB; ConvertsColourBytesInPlace checks the resulting bytes against
    // lcms2's own sRGB profile.
    const TransformPtr first = cache.Find(adobe, {}, PixelLayout::Bgra8, ProfileSpace::Rgb);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.Find(again, {}, PixelLayout::Bgra8, ProfileSpace::Rgb), first) << "equal bytes elsewhere";
    EXPECT_EQ(cache.Size(), 1u);
    // Another source, target or layout is another transform.
    const TransformPtr fromP3 = cache.Find(p3, {}, PixelLayout::Bgra8, ProfileSpace::Rgb);
    // Each of these three lookups differs from the first in one part of the key: the source, the
    // target or the layout.
    const TransformPtr toP3 = cache.Find(adobe, p3, PixelLayout::Bgra8, ProfileSpace::Rgb);
    const TransformPtr threeBytes = cache.Find(adobe, {}, PixelLayout::Bgr8, ProfileSpace::Rgb);
    for (const TransformPtr& other : {fromP3, toP3, threeBytes}) {
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, first);
    }
    // P3 is the source of one and the target of the other, so the key must keep the two roles
    // apart.
    EXPECT_NE(fromP3, toP3);
    // The first transform and the three variants; the repeated lookup added none.
    EXPECT_EQ(cache.Size(), 4u);
    EXPECT_EQ(cache.Find(adobe, {}, PixelLayout::Bgra8, ProfileSpace::Rgb), first) << "kept while used";
}

// Room for two. After Adobe RGB and P3, asking for Adobe RGB again leaves P3 as the one unused for
// longest, so the linear profile takes its place. Dropping by order of arrival would lose Adobe
// RGB instead, and the last lookup would not return the same transform.
TEST(TransformCacheTest, OnlyTheMostRecentlyUsedAreKept) {
    TransformCache cache(2);
    const std::vector<std::uint8_t> adobe = FileBytes(kAdobeRgbPath), p3 = P3Profile(), linear = GammaProfile(1.0);
    const TransformPtr a = cache.Find(adobe, {}, PixelLayout::Bgra8, ProfileSpace::Rgb);
    cache.Find(p3, {}, PixelLayout::Bgra8, ProfileSpace::Rgb);
    EXPECT_EQ(cache.Find(adobe, {}, PixelLayout::Bgra8, ProfileSpace::Rgb), a); // now the most recent
    cache.Find(linear, {}, PixelLayout::Bgra8, ProfileSpace::Rgb);              // P3 goes
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Find(adobe, {}, PixelLayout::Bgra8, ProfileSpace::Rgb), a);
}

TEST(TransformCacheTest, RefusedProfilesGiveNoConversion) {
    const std::vector<std::uint8_t> adobe = FileBytes(kAdobeRgbPath);
    std::vector<std::uint8_t> garbage(600);
    // A fixed pattern, so a failure can be repeated: it starts 7, 138, 13, each byte being 131
    // more than the last, modulo 256.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = std::uint8_t(i * 131 + 7);
    std::vector<std::uint8_t> liar = adobe; // a header claiming a tag table far beyond the bytes
    // The tag count is a big-endian number straight after the 128-byte header. With 0x7F as its
    // top byte it claims over two billion tags of 12 bytes each.
    liar[128] = 0x7F;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> source, target;
        ProfileSpace pixels;
    };
    // A null transform means that the pixels are drawn as they are. Most cases get it because a
    // profile is damaged or of the wrong kind; the last gets it because source and target are
    // equal and there is nothing to convert.
    const Case cases[] = {
        {"no profile", {}, {}, ProfileSpace::Rgb},
        {"garbage", garbage, {}, ProfileSpace::Rgb},
        {"header only", Truncated(adobe, 128), {}, ProfileSpace::Rgb},
        {"truncated", Truncated(adobe, adobe.size() / 2), {}, ProfileSpace::Rgb},
        {"tag count past the end", liar, {}, ProfileSpace::Rgb},
        {"grey profile on colour pixels", FileBytes(kGreyPath), {}, ProfileSpace::Rgb},
        {"colour profile on grey pixels", adobe, {}, ProfileSpace::Grey},
        {"CMYK profile on colour pixels", FileBytes(kCmykPath), {}, ProfileSpace::Rgb},
        {"Lab profile", FileBytes(kLabPath), {}, ProfileSpace::Rgb},
        {"a grey screen", adobe, FileBytes(kGreyPath), ProfileSpace::Rgb},
        {"a damaged screen", adobe, garbage, ProfileSpace::Rgb},
        {"the screen's own profile", adobe, adobe, ProfileSpace::Rgb},
    };
    // One cache serves all the cases, so a refusal must not disturb the lookups that come after
    // it.
    TransformCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cache.Find(c.source, c.target, PixelLayout::Bgra8, c.pixels), nullptr);
        // The second answer must be the same, whether the cache remembers the refusal or works it
        // out again.
        EXPECT_EQ(cache.Find(c.source, c.target, PixelLayout::Bgra8, c.pixels), nullptr) << "asked again";
    }
}

// Converting in place: the colour bytes change as lcms2 says, the fourth byte never; a grey
// profile reads the first byte of each pixel and gives a neutral colour.
TEST(TransformCacheTest, ConvertsColourBytesInPlace) {
    TransformCache cache;
    const std::vector<std::uint8_t> adobe = FileBytes(kAdobeRgbPath);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> profile;
        ProfileSpace pixels;
        std::uint8_t in[3]; // blue, green, red
        bool changes;       // far from the same bytes in sRGB
    };
    // The marked cases are those where skipping the conversion would show. A linear 128 is about
    // half of full light, which sRGB writes as about 188, while Adobe RGB's curve is so near
    // sRGB's that its mid grey hardly moves.
    const Case cases[] = {
        {"Adobe RGB green", adobe, ProfileSpace::Rgb, {40, 200, 30}, true},
        {"Adobe RGB grey", adobe, ProfileSpace::Rgb, {128, 128, 128}, false},
        {"linear grey", GammaProfile(1.0), ProfileSpace::Rgb, {128, 128, 128}, true},
        {"grey", FileBytes(kGreyPath), ProfileSpace::Grey, {100, 100, 100}, false},
    };
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // lcms2's answer for one pixel, the whole way from the file's profile.
        cmsHPROFILE source = cmsOpenProfileFromMem(c.profile.data(), cmsUInt32Number(c.profile.size()));
        const bool grey = c.pixels == ProfileSpace::Grey;
        // The reference goes directly from the file's profile to sRGB for a single pixel. A grey
        // source reads one byte, here the first of the three.
        cmsHTRANSFORM direct = cmsCreateTransform(source, grey ? TYPE_GRAY_8 : TYPE_BGR_8, srgb, TYPE_BGR_8,
                                                  INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
        std::uint8_t want[3];
        cmsDoTransform(direct, c.in, want, 1);
        cmsDeleteTransform(direct);
        cmsCloseProfile(source);
        if (c.changes) {
            // Adds up the change over the three channels. Linear grey moves by about 60 in each,
            // 180 in all, well over 20, so a Convert that did nothing would fail further down.
            EXPECT_GT(std::abs(want[0] - c.in[0]) + std::abs(want[1] - c.in[1]) + std::abs(want[2] - c.in[2]), 20)
                << "a conversion left out would not be seen";
        }

        // Three rows of five pixels with a gap at the end of each row, alpha 77.
        for (const PixelLayout layout : {PixelLayout::Bgra8, PixelLayout::Bgr8}) {
            const int channels = layout == PixelLayout::Bgra8 ? 4 : 3;
            // 23 bytes a row for Bgra8 and 18 for Bgr8. Neither is a multiple of the pixel size,
            // so code that ran on from one row into the next would soon be out of step.
            const std::size_t stride = 5 * std::size_t(channels) + 3;
            // 0xEE marks the bytes that belong to no pixel; the loop over the gap looks for it
            // afterwards.
            std::vector<std::uint8_t> pixels(3 * stride, 0xEE);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    // Row 1, pixel 2 in Bgra8 starts at 23 + 8 = 31.
                    std::uint8_t* p = pixels.data() + std::size_t(y) * stride + std::size_t(x * channels);
                    std::copy(c.in, c.in + 3, p);
                    if (channels == 4)
                        p[3] = 77;
                }
            // The layout is part of the key, so the two passes of this loop get different
            // transforms for the same profile.
            const TransformPtr transform = cache.Find(c.profile, {}, layout, c.pixels);
            ASSERT_NE(transform, nullptr);
            transform->Convert(pixels.data(), 5, 3, stride);
            for (int y = 0; y < 3; ++y) {
                const std::uint8_t* row = pixels.data() + std::size_t(y) * stride;
                for (int x = 0; x < 5; ++x) {
                    const std::uint8_t* p = row + x * channels;
                    // A difference of 1 is allowed for rounding, as Convert need not take the same
                    // steps as the direct transform.
                    for (int k = 0; k < 3; ++k)
                        EXPECT_NEAR(p[k], want[k], 1) << "pixel " << x << "," << y << " byte " << k;
                    if (channels == 4) {
                        EXPECT_EQ(p[3], 77);
                    }
                }
                // Bytes 20 to 22 of a row in Bgra8, 15 to 17 in Bgr8. The last row has its gap
                // too, as the buffer holds three full strides.
                for (std::size_t gap = 5 * std::size_t(channels); gap < stride; ++gap)
                    EXPECT_EQ(row[gap], 0xEE) << "past the row's pixels";
            }
        }
        if (c.pixels == ProfileSpace::Grey) {
            EXPECT_TRUE(std::abs(want[0] - want[1]) <= 1 && std::abs(want[1] - want[2]) <= 1) << "neutral";
        }
    }
    cmsCloseProfile(srgb);
}
