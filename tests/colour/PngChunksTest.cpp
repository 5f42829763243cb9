// A PNG that gives its colours by cHRM and gAMA gets a profile built from them; one with iCCP or
// sRGB, or with damaged chunks, gets none.
#include "ColourTestSupport.h"
#include "colour/PngColour.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace lumora;
using namespace lumora::test;

namespace {

// Signature, IHDR for 4 x 2 pixels of `colourType`, and the chunks given (IDAT, IEND, ...).
std::vector<std::uint8_t> Png(std::uint8_t colourType, const std::vector<std::vector<std::uint8_t>>& chunks) {
    // The eight fixed bytes that open a PNG; a reader can turn the file away on these alone, which
    // the "not a PNG" case below relies on.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    PutBigEndian(header, 4);
    PutBigEndian(header, 2);
    // Width and height come first as 32-bit numbers, then five single bytes: 8 bits a sample, the
    // colour type, and 0 for compression, filter and interlace. That makes the 13 bytes an IHDR
    // must have.
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    const auto ihdr = PngChunk("IHDR", header);
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    // Chunks go in exactly as given and in the order given, so a case can pass damaged bytes or
    // put gAMA behind IDAT.
    for (const auto& chunk : chunks)
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// The cases that expect a profile built from cHRM or gAMA all hold this chunk, since a file
// without an IDAT gives none. IEND is left out of some of them: the walk does not need to reach
// it.
const std::vector<std::uint8_t> kIdat = PngChunk("IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00});
const std::vector<std::uint8_t> kIend = PngChunk("IEND", {});

// Runs ProfileFromPngChunks over a file held in memory. The reader it passes is all or nothing: a
// range that does not lie wholly inside the file copies no bytes and returns false.
std::vector<std::uint8_t> Walk(const std::vector<std::uint8_t>& file) {
    return ProfileFromPngChunks([&file](std::uint64_t offset, void* to, std::size_t size) {
        // The offset is tested first so that the subtraction cannot wrap, and offset + size is
        // never formed, as a huge size could overflow it. With 10 bytes, offset 8 and size 4, 4 >
        // 2 and the read fails.
        if (offset > file.size() || size > file.size() - offset)
            return false;
        std::memcpy(to, file.data() + offset, size);
        return true;
    });
}

// Lab of a few colours through a profile: two profiles that agree on them describe the same colours.
std::vector<cmsCIELab> LabOf(const std::vector<std::uint8_t>& profile, bool grey) {
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Both profiles of a comparison go through the same intent to the same Lab space, so a
    // difference in the results comes from the profiles themselves. A profile lcms2 cannot use
    // gives a null transform and an empty result.
    cmsHTRANSFORM t = cmsCreateTransform(source, grey ? TYPE_GRAY_8 : TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<cmsCIELab> out;
    if (t) {
        // The order matters to callers: index 3 is the mid grey that the gamma comparison picks.
        // Taken as linear, 128 is about 0.50 of full light; with gamma 2.2 it is about 0.22.
        const std::uint8_t rgb[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {30, 60, 200}};
        const std::uint8_t g[] = {30, 128, 200};
        // The count handed to lcms2 is this size, so 3 and 5 must stay the lengths of the two
        // arrays above.
        out.resize(grey ? 3 : 5);
        // The two arrays have different types, so one side is cast to a plain pointer to give the
        // conditional a common type.
        cmsDoTransform(t, grey ? static_cast<const void*>(g) : rgb, out.data(), cmsUInt32Number(out.size()));
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(source);
    cmsCloseProfile(lab);
    return out;
}

const cmsCIExyYTRIPLE kP3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
const cmsCIExyY kD50{0.3457, 0.3585, 1.0};

std::vector<std::uint8_t> SrgbCurveProfile(cmsCIExyY white, cmsCIExyYTRIPLE primaries) {
    // Parameters of lcms2's curve type 4, in the order g, a, b, c, d: (a x + b)^g from d upwards
    // and c x below it. At x = 0.04045 the straight part gives 0.04045 / 12.92 = 0.00313, where
    // the power part takes over.
    const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return RgbProfile(white, primaries, cmsBuildParametricToneCurve(nullptr, 4, srgb));
}

std::vector<std::uint8_t> GreyGammaProfile(double exponent) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, exponent);
    std::vector<std::uint8_t> bytes = SaveProfile(cmsCreateGrayProfile(&kD65, curve));
    // The grey profile holds its own copy of the curve, so this one is still ours to free once the
    // bytes are saved.
    cmsFreeToneCurve(curve);
    return bytes;
}

} // namespace

// Compares colours rather than bytes, because two profiles can describe the same colours and still
// be written differently.
TEST(PngChunksTest, ChrmAndGamaBecomeAProfile) {
    struct Case {
        const char* name;
        std::uint8_t colourType;
        std::vector<std::vector<std::uint8_t>> chunks;
        std::vector<std::uint8_t> same; // a profile describing the same colours
        bool grey;
    };
    // gAMA holds the encoding exponent times 100000, and the profile needs its inverse: 50000 is
    // 0.5 and gives gamma 2.0, 55556 gives 1.8, 45455 gives 2.2. With cHRM alone the curve is
    // sRGB's. Of two gAMA chunks the first counts, so 45455 after 100000 changes nothing.
    const Case cases[] = {
        {"gAMA only", 2, {GamaChunk(100000), kIdat, kIend}, GammaProfile(1.0), false},
        {"gAMA 1/2.2 over other primaries", 6, {ChrmChunk(kD65, kP3), GamaChunk(45455), kIdat, kIend},
         RgbProfile(kD65, kP3, cmsBuildGamma(nullptr, 1 / 0.45455)), false},
        {"gAMA 1/1.8 over sRGB's primaries", 2, {ChrmChunk(kD65, kRec709), GamaChunk(55556), kIdat, kIend},
         RgbProfile(kD65, kRec709, cmsBuildGamma(nullptr, 1 / 0.55556)), false},
        {"cHRM and gAMA", 2, {ChrmChunk(kD50, kP3), GamaChunk(50000), kIdat, kIend},
         RgbProfile(kD50, kP3, cmsBuildGamma(nullptr, 2.0)), false},
        {"cHRM only", 3, {ChrmChunk(kD65, kP3), kIdat, kIend}, SrgbCurveProfile(kD65, kP3), false},
        {"grey with gAMA", 0, {GamaChunk(100000), kIdat, kIend}, GreyGammaProfile(1.0), true},
        {"the first of two gAMA", 2, {GamaChunk(100000), GamaChunk(45455), kIdat}, GammaProfile(1.0), false},
        {"a text chunk before", 2, {PngChunk("tEXt", std::vector<std::uint8_t>(300, 'a')), GamaChunk(100000), kIdat},
         GammaProfile(1.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> built = Walk(Png(c.colourType, c.chunks));
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(SpaceOfProfile(built), c.grey ? ProfileSpace::Grey : ProfileSpace::Rgb);
        const std::vector<cmsCIELab> got = LabOf(built, c.grey), want = LabOf(c.same, c.grey);
        // Stops the case before the loop indexes both vectors by the size of one.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_LT(cmsCIE2000DeltaE(&got[i], &want[i], 1, 1, 1), 0.5) << "colour " << i;
    }
    // An embedded profile is the profile, whatever gAMA says.
    const std::vector<std::uint8_t> adobe = FileBytes(kAdobeRgbPath);
    // The iCCP comes after a usable gAMA, so finding gAMA must not end the walk. The embedded
    // profile has to come back byte for byte.
    EXPECT_EQ(Walk(Png(2, {GamaChunk(100000), IccpChunk(adobe), kIdat})), adobe);
    // The gamma is the one stated: linear and 1/2.2 differ.
    EXPECT_GT(cmsCIE2000DeltaE(&LabOf(GammaProfile(1.0), false)[3], &LabOf(GammaProfile(2.2), false)[3], 1, 1, 1), 10);
}

TEST(PngChunksTest, NoProfileWhenTheFileSaysOtherwiseOrIsDamaged) {
    // The previous test shows that this gAMA gives a profile in a sound file, so where it is used
    // below, an empty result is owed to the other thing the case changes.
    const auto gama = GamaChunk(100000);
    std::vector<std::uint8_t> badCrc = gama;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC. With gAMA's 4 data bytes
    // that is 16, so index 15 is the last.
    badCrc[15] ^= 1; // the last byte of its CRC
    std::vector<std::uint8_t> longGama = gama;
    // The length is big-endian, so byte 3 is its lowest: 4 becomes 5 while the data stays 4 bytes
    // long.
    longGama[3] = 5;
    std::vector<std::uint8_t> huge = PngChunk("tEXt", {'a'});
    // The length becomes 0xFF000001, above PNG's limit of 2^31 - 1.
    huge[0] = 0xFF; // a length beyond what PNG allows
    std::vector<std::uint8_t> pastTheEnd = PngChunk("tEXt", {'a'});
    // The length becomes 0x00100001, about a million bytes: allowed by PNG, so it is the size of
    // the file that must stop the walk.
    pastTheEnd[1] = 0x10; // a length the file does not hold
    std::vector<std::uint8_t> badWhite = ChrmChunk(kD65, kP3);
    std::fill(badWhite.begin() + 8, badWhite.begin() + 12, 0); // white x = 0
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    };
    const Case cases[] = {
        {"neither chunk", Png(2, {kIdat, kIend})},
        {"iCCP not deflated", Png(2, {gama, IccpChunk(FileBytes(kAdobeRgbPath), false), kIdat})},
        {"iCCP cut short", Png(2, {gama, PngChunk("iCCP", {'x', 0, 0, 0x78, 0x9c}), kIdat})},
        {"iCCP without a name", Png(2, {PngChunk("iCCP", {0, 0, 0x78, 0x9c, 0x03, 0x00}), kIdat})},
        {"sRGB present", Png(2, {PngChunk("sRGB", {0}), gama, kIdat})},
        // sRGB in all but name, as ImageMagick and many tools write it: drawn as sRGB.
        {"gAMA 1/2.2 alone", Png(6, {GamaChunk(45455), kIdat, kIend})},
        {"gAMA 1/2.2 with sRGB's cHRM", Png(2, {ChrmChunk(kD65, kRec709), GamaChunk(45455), kIdat, kIend})},
        {"gAMA 1/2.2 rounded otherwise, grey", Png(0, {GamaChunk(45454), kIdat, kIend})},
        {"gAMA after IDAT", Png(2, {kIdat, gama, kIend})},
        {"gAMA with a bad CRC", Png(2, {badCrc, kIdat})},
        {"gAMA of 5 bytes", Png(2, {longGama, kIdat})},
        {"gAMA of 0", Png(2, {GamaChunk(0), kIdat})},
        {"a chunk too long for PNG", Png(2, {huge, gama, kIdat})},
        {"a chunk past the end", Png(2, {gama, pastTheEnd})},
        {"the file ends in a chunk's header", [&] {
             auto f = Png(2, {gama, kIdat});
             // Takes the IDAT off and puts back its first 3 bytes, less than the 8 that its length
             // and type need.
             f.resize(f.size() - kIdat.size() + 3);
             return f;
         }()},
        {"no IDAT", Png(2, {gama})},
        {"a white point at 0", Png(2, {badWhite, kIdat})},
        {"not a PNG", [&] {
             auto f = Png(2, {gama, kIdat});
             f[1] = 'J';
             return f;
         }()},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Walk(c.file).empty());
    }
}
