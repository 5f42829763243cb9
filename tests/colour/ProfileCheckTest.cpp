// What the reader lets cross with a bitmap: a profile that fits its pixels, nothing else; and a
// CMYK photo made true sRGB through its profile.
#include "ColourTestSupport.h"
#include "colour/BitmapProfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace lumora;
using namespace lumora::test;

namespace {

// Lets unique_ptr release FreeImage bitmaps, so a test that stops at a failed ASSERT still frees
// them.
struct Unload {
    void operator()(FIBITMAP* b) const { FreeImage_Unload(b); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unload>;

// An 8-bit bitmap whose palette is the identity ramp, index i showing as grey i. The palette is
// what makes its pixels grey rather than indexed colour.
Bitmap Grey8(int w, int h) {
    Bitmap b(FreeImage_Allocate(w, h, 8));
    RGBQUAD* palette = FreeImage_GetPalette(b.get());
    for (int i = 0; i < 256; ++i)
        palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    return b;
}

} // namespace

TEST(ProfileCheckTest, AProfileCrossesOnlyWithPixelsItFits) {
    const std::vector<std::uint8_t> adobe = FileBytes(kAdobeRgbPath), grey = FileBytes(kGreyPath),
                                    cmyk = FileBytes(kCmykPath);
    std::vector<std::uint8_t> truncated = adobe;
    // Leaves the 128-byte ICC header whole and 172 bytes after it, so the profile still begins
    // like a real one and the check has to look past the header.
    truncated.resize(300);
    struct Case {
        const char* name;
        // A function rather than a bitmap, so each bitmap is made when its case runs.
        std::function<Bitmap()> make;
        std::vector<std::uint8_t> profile;
        bool kept;
    };
    const auto rgb24 = [] { return Bitmap(FreeImage_Allocate(8, 4, 24)); };
    // Covers both ways a profile can fail: it is sound but describes another kind of pixel, or it
    // is not usable at all. Floating point pixels lose even a sound RGB profile.
    const Case cases[] = {
        {"Adobe RGB on 24 bits", rgb24, adobe, true},
        {"P3 on 32 bits", [] { return Bitmap(FreeImage_Allocate(8, 4, 32)); }, P3Profile(), true},
        {"Adobe RGB on 16 bits a channel", [] { return Bitmap(FreeImage_AllocateT(FIT_RGB16, 8, 4)); }, adobe, true},
        {"grey on grey", [] { return Grey8(8, 4); }, grey, true},
        {"grey on 16-bit grey", [] { return Bitmap(FreeImage_AllocateT(FIT_UINT16, 8, 4)); }, grey, true},
        {"grey on colour", rgb24, grey, false},
        {"colour on grey", [] { return Grey8(8, 4); }, adobe, false},
        {"CMYK on colour", rgb24, cmyk, false},
        {"Lab", rgb24, FileBytes(kLabPath), false},
        {"truncated", rgb24, truncated, false},
        {"floating point pixels", [] { return Bitmap(FreeImage_AllocateT(FIT_RGBF, 8, 4)); }, adobe, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.profile.empty());
        Bitmap bitmap = c.make();
        ASSERT_TRUE(AttachProfile(bitmap.get(), c.profile));
        // Checked before the drop, so that a size of 0 afterwards can only be the work of
        // DropUnfitProfile and not of a failed attach.
        EXPECT_EQ(ProfileOf(bitmap.get()).size(), c.profile.size());
        // The return value says whether the bitmap still has a profile; the next line checks that
        // the bitmap agrees.
        EXPECT_EQ(DropUnfitProfile(bitmap.get()), c.kept);
        EXPECT_EQ(ProfileOf(bitmap.get()).size(), c.kept ? c.profile.size() : 0u);
    }
    // No profile: nothing to check, nothing kept.
    Bitmap none = rgb24();
    EXPECT_FALSE(DropUnfitProfile(none.get()));
}

// FreeImage's CMYK (0 = no ink) through the printer's profile, against lcms2 on the same bytes.
TEST(ProfileCheckTest, CmykBecomesSrgbThroughItsProfile) {
    const std::vector<std::uint8_t> cmyk = FileBytes(kCmykPath);
    const int w = 16, h = 3;
    Bitmap bitmap(FreeImage_Allocate(w, h, 32));
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap.get(), unsigned(y));
        // Steps of 37 wrapped to a byte give the 64 bytes of a row different values, and 91 shifts
        // the next row: byte 7 is 259 & 0xFF = 3 in row 0 and 94 in row 1.
        for (int x = 0; x < 4 * w; ++x)
            row[x] = BYTE((x * 37 + y * 91) & 0xFF);
    }
    // Without its profile (or flag) there is no conversion: the loader's own is used instead.
    EXPECT_EQ(CmykToSrgb(bitmap.get()), nullptr);
    // The flag says that the four channels are inks, but without a profile there is still nothing
    // to convert through.
    FreeImage_GetICCProfile(bitmap.get())->flags |= FIICC_COLOR_IS_CMYK;
    EXPECT_EQ(CmykToSrgb(bitmap.get()), nullptr);
    ASSERT_TRUE(AttachProfile(bitmap.get(), cmyk));
    // The flag is kept in the bitmap's ICC profile record, so it is set after the attach that
    // fills that record.
    FreeImage_GetICCProfile(bitmap.get())->flags |= FIICC_COLOR_IS_CMYK;
    // A 32-bit bitmap could as well be colour with alpha; the flag decides, and DropUnfitProfile
    // then accepts the CMYK profile that it drops from colour pixels.
    ASSERT_EQ(PixelSpaceOf(bitmap.get()), ProfileSpace::Cmyk);
    EXPECT_TRUE(DropUnfitProfile(bitmap.get()));
    const Bitmap rgb(CmykToSrgb(bitmap.get()));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(FreeImage_GetBPP(rgb.get()), 24u);
    EXPECT_TRUE(ProfileOf(rgb.get()).empty()) << "sRGB, said by having none";

    cmsHPROFILE source = cmsOpenProfileFromMem(cmyk.data(), cmsUInt32Number(cmyk.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The expected values need the same intent and black point compensation as the code under
    // test, or dark colours would differ. BGR is the byte order of FreeImage's 24-bit rows on a
    // little-endian machine.
    cmsHTRANSFORM direct = cmsCreateTransform(source, TYPE_CMYK_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION);
    for (int y = 0; y < h; ++y) {
        std::uint8_t want[3 * w];
        // Row y is the same row in both bitmaps, as both come from FreeImage, so no flip is
        // needed.
        cmsDoTransform(direct, FreeImage_GetScanLine(bitmap.get(), unsigned(y)), want, w);
        const BYTE* got = FreeImage_GetScanLine(rgb.get(), unsigned(y));
        for (int i = 0; i < 3 * w; ++i)
            EXPECT_NEAR(got[i], want[i], 1) << "row " << y << " byte " << i;
    }
    cmsDeleteTransform(direct);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);

    // A damaged CMYK profile, its tag table cut: no conversion.
    std::vector<std::uint8_t> damaged = cmyk;
    // Keeps the 128-byte header, the 4-byte tag count and 68 bytes of the table: five 12-byte
    // entries and part of a sixth.
    damaged.resize(200);
    ASSERT_TRUE(AttachProfile(bitmap.get(), damaged));
    FreeImage_GetICCProfile(bitmap.get())->flags |= FIICC_COLOR_IS_CMYK;
    EXPECT_EQ(CmykToSrgb(bitmap.get()), nullptr);
}

TEST(ProfileCheckTest, TheScreenProfileMustBeRgb) {
    const std::vector<std::uint8_t> p3 = P3Profile();
    // A usable profile comes back unchanged; the refusals below come back as an empty vector, the
    // same as having no screen profile.
    EXPECT_EQ(UsableTargetProfile(p3), p3);
    EXPECT_TRUE(UsableTargetProfile({}).empty());
    EXPECT_TRUE(UsableTargetProfile(FileBytes(kGreyPath)).empty());
    EXPECT_TRUE(UsableTargetProfile(FileBytes(kCmykPath)).empty()) << "no screen is CMYK";
    // Long enough to hold a header, so it is the content that has to be refused and not the
    // length.
    EXPECT_TRUE(UsableTargetProfile(std::vector<std::uint8_t>(1000, 0x41)).empty());
}
