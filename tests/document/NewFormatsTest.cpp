// HEIF and AVIF photos, as a phone or an export writes them (made here with Debian's heif-enc and
// avifenc), open through the document: the size, depth, orientation, colours and pixels libheif
// itself gives, and they edit and save like any photo.
#include "DocFixture.h"
#include "TestSupport.h"
#include "decoding/DecodeInPlace.h"
#include "imaging/PhotoEdits.h"
#include "imaging/PhotoFile.h"

#include <libheif/heif.h>
#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace lumora {
namespace {

using test::Rgb;

// True only when the shell reports exit status 0. A tool that is not installed makes the shell
// return a non-zero status, so the tests use a harmless call such as --version to see whether it
// is there. Input comes from the null device, so a tool that asks a question cannot hold up the
// run.
bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// Whether the reader lays the file's pixels straight into the memory that carries them out.
bool DecodedInPlace(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    const MappedFile bytes(file.get());
    // The mapping is declared after the stream it is built from, so it is destroyed first, while
    // the file is still open.
    const InPlaceDecode decode = DescribeForDecodeInPlace(file.get(), bytes);
    // Both parts count: a description can succeed and still carry no bitmap, and that is taken as
    // not decoded in place.
    return decode.described.ok() && decode.described->bitmap != nullptr;
}

// libheif's own decode of the file, upright, as 8 bits a channel: (r, g, b, a) at (x, y).
struct Reference {
    // The stride is in bytes and may be larger than 4 * width. All three stay 0 when libheif
    // cannot decode, so callers must check the size before they ask for a pixel.
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> rgba;
    // There is no range check. With a stride of 256, the pixel (2, 13) starts at byte 13 * 256 + 4
    // * 2 = 3336.
    std::array<int, 4> At(int x, int y) const {
        const std::uint8_t* p = rgba.data() + std::size_t(y) * std::size_t(stride) + 4 * std::size_t(x);
        return {p[0], p[1], p[2], p[3]};
    }
};

// Each libheif step runs only if the one before it succeeded. The handle and image start as null
// because the releases at the end run on every path, including one that stopped early. On failure
// the result is an empty Reference, not an error.
Reference DecodeWithLibheif(const std::string& path) {
    Reference r;
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
            heif_error_Ok) {
        // Rows may be padded, so libheif reports the real distance between them here. Everything
        // that steps from row to row uses this stride and not the width.
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &r.stride);
        r.width = heif_image_get_width(image, heif_channel_interleaved);
        r.height = heif_image_get_height(image, heif_channel_interleaved);
        // The plane belongs to the image, which is released below, so the bytes are copied out
        // first, padding included.
        r.rgba.assign(plane, plane + std::size_t(r.stride) * std::size_t(r.height));
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return r;
}

// The shown bitmap's pixel at (x, y) from the top, as 8 bits a channel (r, g, b, a).
std::array<int, 4> Shown(FIBITMAP* b, int x, int y) {
    const int row = int(FreeImage_GetHeight(b)) - 1 - y;
    const BYTE* line = FreeImage_GetScanLine(b, row);
    // The 16-bit types have named members, and the shift keeps their high byte, so 65535 becomes
    // 255. Cutting off the low byte can land one below a rounded value, which the comparison must
    // allow for.
    switch (FreeImage_GetImageType(b)) {
    case FIT_RGB16: {
        const auto* p = reinterpret_cast<const FIRGB16*>(line) + x;
        return {p->red >> 8, p->green >> 8, p->blue >> 8, 255};
    }
    case FIT_RGBA16: {
        const auto* p = reinterpret_cast<const FIRGBA16*>(line) + x;
        return {p->red >> 8, p->green >> 8, p->blue >> 8, p->alpha >> 8};
    }
    default: {
        // Meant for 24 and 32 bits a pixel, giving a step of 3 or 4 bytes. The FI_RGBA indices are
        // needed because FreeImage's order of the 8-bit channels depends on the platform. Without
        // an alpha byte the pixel counts as opaque, 255.
        const unsigned step = FreeImage_GetBPP(b) / 8;
        const BYTE* p = line + step * unsigned(x);
        return {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE], step == 4 ? p[FI_RGBA_ALPHA] : 255};
    }
    }
}

class NewFormatsTest : public test::DocFixture {};

TEST_F(NewFormatsTest, HeifAndAvifOpenUprightInTheirColoursAndEdit) {
    if (!Shell("heif-enc --help") || !Shell("avifenc --version"))
        GTEST_SKIP() << "heif-enc (libheif-examples) or avifenc (libavif-bin) is not installed";
    // A picture whose every corner differs, so that a turn shows.
    BitmapPtr rgba = test::MakeBitmap(64, 48, [](int x, int y) { return Rgb{x < 32 ? 220 : 30, y < 24 ? 200 : 40, 90}; });
    // The conversion returns a new bitmap and is finished before reset frees the old one, so
    // reading from rgba in its own reset is in order.
    rgba.reset(FreeImage_ConvertTo32Bits(rgba.get()));
    // The left 16 columns are half transparent and the rest opaque. The value depends on x alone,
    // so the bottom-up order of the scan lines makes no difference.
    for (unsigned y = 0; y < 48; ++y)
        for (unsigned x = 0; x < 64; ++x)
            FreeImage_GetScanLine(rgba.get(), int(y))[4 * x + FI_RGBA_ALPHA] = BYTE(x < 16 ? 128 : 255);
    const BitmapPtr opaque(FreeImage_ConvertTo24Bits(rgba.get()));
    test::SaveFile(opaque.get(), FIF_PNG, dir / "opaque.png");
    test::SaveFile(rgba.get(), FIF_PNG, dir / "alpha.png");
    const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    const struct {
        const char* name;
        std::string command;
        // What the document must show, after any turn: turned.avif goes in as 64 by 48 and is
        // expected as 48 by 64. The depth is for the whole pixel: 24 or 32 for 8 bits a channel,
        // 48 or 64 for 16, which is where the 10-bit files must land.
        unsigned width, height, bpp;
        bool alpha;
        // Whether the bitmap must carry an ICC profile. p3.avif expects one although its command
        // passes no --icc, only colour numbers, so a profile has to come from those.
        bool profile;
    } cases[] = {
        {"8-bit.heic", "heif-enc -q 95 opaque.png -o 8-bit.heic", 64, 48, 24, false, false},
        {"8-bit.avif", "avifenc -s 10 --min 2 --max 8 opaque.png 8-bit.avif", 64, 48, 24, false, false},
        {"10-bit.avif", "avifenc -s 10 --min 2 --max 8 -d 10 opaque.png 10-bit.avif", 64, 48, 48, false, false},
        {"alpha.avif", "avifenc -s 10 --min 2 --max 8 alpha.png alpha.avif", 64, 48, 32, true, false},
        {"alpha-10-bit.avif", "avifenc -s 10 --min 2 --max 8 -d 10 alpha.png alpha-10-bit.avif", 64, 48, 64, true, false},
        {"turned.avif", "avifenc -s 10 --min 2 --max 8 --irot 1 opaque.png turned.avif", 48, 64, 24, false, false},
        {"mirrored.avif", "avifenc -s 10 --min 2 --max 8 --imir 1 opaque.png mirrored.avif", 64, 48, 24, false, false},
        {"adobe.avif", "avifenc -s 10 --min 2 --max 8 --icc " + adobe + " opaque.png adobe.avif", 64, 48, 24, false, true},
        {"p3.avif", "avifenc -s 10 --min 2 --max 8 --cicp 12/13/6 opaque.png p3.avif", 64, 48, 24, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The change of directory lasts for this one shell only, which is why the commands can use
        // bare file names while the test itself uses full paths.
        ASSERT_TRUE(Shell("cd '" + std::string(dir.path()) + "' && " + c.command)) << c.command;
        const std::string path = dir / c.name;
        ASSERT_TRUE(doc.OnOpenDocument(path)) << (sink.messages.empty() ? "" : sink.messages.back().text);
        // The bitmap is the document's, so all comparisons with it come before the edits below,
        // which may replace it.
        FIBITMAP* shown = doc.Bitmap();
        EXPECT_EQ(FreeImage_GetWidth(shown), c.width);
        EXPECT_EQ(FreeImage_GetHeight(shown), c.height);
        EXPECT_EQ(FreeImage_GetBPP(shown), c.bpp);
        // FreeImage returns a profile structure for a bitmap without a profile too; a size of 0 is
        // what says there is none.
        EXPECT_EQ(FreeImage_GetICCProfile(shown)->size > 0, c.profile);
        EXPECT_TRUE(DecodedInPlace(path));
        const Reference reference = DecodeWithLibheif(path);
        // These must stop the case, not just record a failure: Reference::At does not check its
        // range, and a failed reference decode has no pixels at all.
        ASSERT_EQ(reference.width, int(c.width));
        ASSERT_EQ(reference.height, int(c.height));
        // A grid of samples is enough, for example x = 2, 15, 28, 41, 54 and y = 2, 13, 24, 35, 46
        // in a 64 by 48 picture, which touches all four quarters, so a wrong turn or mirror shows.
        for (int y = 2; y < int(c.height); y += 11)
            for (int x = 2; x < int(c.width); x += 13) {
                const auto a = Shown(shown, x, y), b = reference.At(x, y);
                for (int i = 0; i < (c.alpha ? 4 : 3); ++i)
                    EXPECT_NEAR(a[i], b[i], 1) << x << "," << y << " channel " << i;
            }
        // Edits, Undo and a save as any photo; the depth and alpha stay in a PNG.
        ASSERT_TRUE(doc.ApplyEdit(*FindPhotoEdit(CommandId::Negative)));
        // This takes the negative back, so the file saved below differs from the opened photo by
        // the quarter turn alone.
        ASSERT_TRUE(doc.RestoreBaseline());
        ASSERT_TRUE(doc.ApplyEdit(*FindPhotoEdit(CommandId::RotateRight)));
        ASSERT_TRUE(doc.SavePhoto("saved.png", dir / "saved.png"));
        const std::vector<std::uint8_t> png = test::ReadBytes(dir / "saved.png");
        ImageInfo* info = AcquireImageInfo();
        ExceptionInfo* error = AcquireExceptionInfo();
        // The PNG is read back from memory by MagickCore, so the check does not rely on the reader
        // under test. The info and exception objects are needed only for this call and are freed
        // before the assertion that could leave the test.
        ImagePtr saved(BlobToImage(info, png.data(), png.size(), error));
        DestroyExceptionInfo(error);
        DestroyImageInfo(info);
        ASSERT_TRUE(saved);
        // The quarter turn swaps the sides: a photo shown as 64 by 48 is saved 48 wide, and
        // turned.avif, shown as 48 by 64, is saved 64 wide.
        EXPECT_EQ(saved->columns, c.height);
        EXPECT_EQ(saved->depth, c.bpp >= 48 ? 16u : 8u);
        EXPECT_EQ(saved->matte != MagickFalse, c.alpha);
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// JPEG XL, written lossless by Debian's cjxl from pictures made here: the same pixels, depth,
// alpha and profile come back; a lossy one opens at its size; all edit and save.
TEST_F(NewFormatsTest, JpegXlOpensWithItsDepthAlphaAndProfile) {
    if (!Shell("cjxl --version"))
        GTEST_SKIP() << "cjxl (libjxl-tools) is not installed";
    // The factors keep every value within a byte: at most 39 * 6 = 234 for red and 30 * 8 = 240
    // for green. Blue is 120 except in row 15, the middle of 31, where it is 210, so a misplaced
    // middle row is noticed.
    BitmapPtr rgba = test::MakeBitmap(40, 31, [](int x, int y) { return Rgb{x * 6, y * 8, 120 + (y == 15) * 90}; });
    rgba.reset(FreeImage_ConvertTo32Bits(rgba.get()));
    // Alpha climbs from 0 in the first column to 234 in the last. The lossless comparison covers
    // the colour bytes too, so even the fully transparent column must come back with its colours.
    for (unsigned y = 0; y < 31; ++y)
        for (unsigned x = 0; x < 40; ++x)
            FreeImage_GetScanLine(rgba.get(), int(y))[4 * x + FI_RGBA_ALPHA] = BYTE(x * 6);
    BitmapPtr opaque(FreeImage_ConvertTo24Bits(rgba.get()));
    BitmapPtr deep(FreeImage_AllocateT(FIT_RGB16, 40, 31));
    for (unsigned y = 0; y < 31; ++y)
        for (unsigned x = 0; x < 40; ++x) {
            auto* p = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(deep.get(), int(y))) + x;
            // The largest values are 39 * 1500 + 7 = 58507 and 30 * 2000 + 3 = 60003, so nothing
            // wraps in 16 bits. The low bytes vary, so a trip through 8 bits a channel would fail
            // the comparison.
            p->red = WORD(x * 1500 + 7), p->green = WORD(y * 2000 + 3), p->blue = 40000;
        }
    test::SaveFile(opaque.get(), FIF_PNG, dir / "opaque.png");
    test::SaveFile(rgba.get(), FIF_PNG, dir / "alpha.png");
    test::SaveFile(deep.get(), FIF_PNG, dir / "deep.png");
    ASSERT_TRUE(Shell("convert '" + std::string(dir / "opaque.png") +
                      "' -profile /usr/share/color/icc/compatibleWithAdobeRGB1998.icc '" +
                      std::string(dir / "adobe.png") + "'"));
    const struct {
        const char* name;
        std::string command;
        FIBITMAP* source; // the same pixels must come back; null for a lossy file
        unsigned bpp;
        bool profile;
    } cases[] = {
        {"8-bit.jxl", "cjxl -d 0 opaque.png 8-bit.jxl", opaque.get(), 24, false},
        {"alpha.jxl", "cjxl -d 0 alpha.png alpha.jxl", rgba.get(), 32, false},
        {"16-bit.jxl", "cjxl -d 0 deep.png 16-bit.jxl", deep.get(), 48, false},
        {"adobe.jxl", "cjxl -d 0 adobe.png adobe.jxl", nullptr, 24, true},
        {"lossy.jxl", "cjxl -d 1 opaque.png lossy.jxl", nullptr, 24, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Shell("cd '" + std::string(dir.path()) + "' && " + c.command)) << c.command;
        ASSERT_TRUE(doc.OnOpenDocument(dir / c.name)) << (sink.messages.empty() ? "" : sink.messages.back().text);
        FIBITMAP* shown = doc.Bitmap();
        EXPECT_TRUE(DecodedInPlace(dir / c.name));
        EXPECT_EQ(FreeImage_GetWidth(shown), 40u);
        EXPECT_EQ(FreeImage_GetHeight(shown), 31u); // odd: the middle row stays
        EXPECT_EQ(FreeImage_GetBPP(shown), c.bpp);
        EXPECT_EQ(FreeImage_GetICCProfile(shown)->size > 0, c.profile);
        // adobe.jxl and lossy.jxl have no source, so for them only the size, depth, profile and
        // place of decoding are checked.
        if (c.source) {
            // Both bitmaps are bottom-up, so equal scan line numbers mean equal rows.
            // FreeImage_GetLine is the used length, 40 * 3 = 120 bytes at 24 bits, which leaves
            // any padding out of the comparison.
            for (unsigned y = 0; y < 31; ++y)
                EXPECT_EQ(std::memcmp(FreeImage_GetScanLine(shown, int(y)), FreeImage_GetScanLine(c.source, int(y)),
                                      FreeImage_GetLine(c.source)),
                          0)
                    << "row " << y;
        }
        ASSERT_TRUE(doc.ApplyEdit(*FindPhotoEdit(CommandId::Negative)));
        ASSERT_TRUE(doc.SavePhoto("saved.tif", dir / "saved.tif"));
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// The Exif and XMP of an HEIC, an AVIF and a JPEG XL go into what is saved of them, as a camera
// JPEG's do: exiv2 cannot read these containers, so their own libraries find the blocks.
TEST_F(NewFormatsTest, SavesCarryTheirExifAndXmp) {
    if (!Shell("heif-enc --help") || !Shell("avifenc --version") || !Shell("cjxl --version"))
        GTEST_SKIP() << "heif-enc, avifenc or cjxl is not installed";
    test::SaveFile(test::MakeBitmap(64, 48, [](int x, int y) { return Rgb{x * 4, y * 5, 100}; }).get(), FIF_JPEG,
                   dir / "camera.jpg", 95);
    // The tags are set first; the two extracting runs then write camera.xmp and camera.exv beside
    // the JPEG, which the avifenc command below takes as separate inputs.
    ASSERT_TRUE(Shell("cd '" + std::string(dir.path()) +
                      "' && exiv2 -M'set Exif.Image.Make Phonemaker' -M'set Exif.Image.Model Phone 9' "
                      "-M'set Exif.Photo.DateTimeOriginal 2026:05:01 10:11:12' -M'set Xmp.dc.creator Ann' camera.jpg"
                      " && exiv2 -eX camera.jpg && exiv2 -ee camera.jpg"));
    const struct {
        const char* name;
        std::string command;
        bool xmp;
    } cases[] = {
        {"phone.heic", "heif-enc -q 90 camera.jpg -o phone.heic", false},
        {"phone.avif", "avifenc -s 10 --exif camera.exv --xmp camera.xmp camera.jpg phone.avif", true},
        {"phone.jxl", "cjxl camera.jpg phone.jxl", true},
    };
    // A missing tag gives an empty string, so the caller's comparison fails with a readable
    // difference and the end iterator is never dereferenced.
    const auto exifOf = [](const std::string& path, const char* key) {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const auto found = image->exifData().findKey(Exiv2::ExifKey(key));
        return found == image->exifData().end() ? std::string() : found->toString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Shell("cd '" + std::string(dir.path()) + "' && " + c.command)) << c.command;
        ASSERT_TRUE(doc.OnOpenDocument(dir / c.name)) << (sink.messages.empty() ? "" : sink.messages.back().text);
        ASSERT_TRUE(doc.ApplyEdit(*FindPhotoEdit(CommandId::Negative)));
        // All three saves come from one opened and edited document, so a save must leave the
        // metadata in place for the next.
        for (const char* saved : {"saved.jpg", "saved.png", "saved.tif"}) {
            SCOPED_TRACE(saved);
            ASSERT_TRUE(doc.SavePhoto(saved, dir / saved));
            EXPECT_EQ(exifOf(dir / saved, "Exif.Image.Make"), "Phonemaker");
            EXPECT_EQ(exifOf(dir / saved, "Exif.Image.Model"), "Phone 9");
            EXPECT_EQ(exifOf(dir / saved, "Exif.Photo.DateTimeOriginal"), "2026:05:01 10:11:12");
            if (c.xmp) {
                auto image = Exiv2::ImageFactory::open(dir / saved);
                image->readMetadata();
                const auto found = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.creator"));
                // Stops here when the tag is missing, since the next line dereferences the
                // iterator.
                ASSERT_NE(found, image->xmpData().end());
                EXPECT_EQ(found->toString(), "Ann");
            }
        }
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// A 16-bit PNG of grey patches, each a coded value of an HDR transfer, for the encoders to store
// as they are under the transfer's name.
void WriteCodedPatches(const std::string& path, const std::vector<double>& coded) {
    // Each value fills a square of 8 by 8 pixels, so six values make a picture of 48 by 8. A flat
    // square lets a reader sample its centre, away from the neighbours that lossy coding may blend
    // in.
    BitmapPtr patches(FreeImage_AllocateT(FIT_RGB16, int(coded.size() * 8), 8));
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < coded.size() * 8; ++x) {
            auto* p = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(patches.get(), int(y))) + x;
            // Columns 0 to 7 take the first value, 8 to 15 the second, and so on. Values must lie
            // between 0 and 1, as anything larger would wrap in 16 bits; 0.5 is stored as 32768.
            p->red = p->green = p->blue = WORD(std::lround(coded[x / 8] * 65535));
        }
    test::SaveFile(patches.get(), FIF_PNG, path);
}

// The PQ curve from light to coded value: the light is taken as a share of 10000 cd/m², so 10000
// gives 1 and 203 gives about 0.58. An input of 0 gives a tiny positive number, not exactly 0.
double PqCoded(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// HDR photos (PQ and HLG, BT.2020 primaries) are tone-mapped: the reference white (203 cd/m², or
// HLG's 75 %) is shown near white rather than dark grey, the light below it as it is, and the
// highlights above it rolled off in order instead of clipped to one white.
TEST_F(NewFormatsTest, HdrPhotosAreToneMappedNotDarkOrClipped) {
    if (!Shell("avifenc --version") || !Shell("cjxl --version"))
        GTEST_SKIP() << "avifenc or cjxl is not installed";
    // Patches: black, 50, 100, 203 (reference white), 1000 and 4000 cd/m²; for HLG their like.
    const std::vector<double> pq = {0, PqCoded(50), PqCoded(100), PqCoded(203), PqCoded(1000), PqCoded(4000)};
    const std::vector<double> hlg = {0, 0.38, 0.5, 0.75, 0.9, 1.0};
    WriteCodedPatches(dir / "pq.png", pq);
    WriteCodedPatches(dir / "hlg.png", hlg);
    const struct {
        const char* name;
        std::string command;
        // Picks the check of the 100 cd/m² patch, which holds for the PQ list alone: the HLG
        // patches are plain coded values with no such level among them.
        bool isPq;
    } cases[] = {
        {"pq.avif", "avifenc -s 10 --min 0 --max 0 -d 10 --cicp 9/16/9 pq.png pq.avif", true},
        {"hlg.avif", "avifenc -s 10 --min 0 --max 0 -d 10 --cicp 9/18/9 hlg.png hlg.avif", false},
        {"pq.jxl", "cjxl -d 0 -x color_space=RGB_D65_202_Rel_PeQ pq.png pq.jxl", true},
        {"hlg.jxl", "cjxl -d 0 -x color_space=RGB_D65_202_Rel_HLG hlg.png hlg.jxl", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Shell("cd '" + std::string(dir.path()) + "' && " + c.command)) << c.command;
        ASSERT_TRUE(doc.OnOpenDocument(dir / c.name)) << (sink.messages.empty() ? "" : sink.messages.back().text);
        FIBITMAP* shown = doc.Bitmap();
        // This must stop the case, because the samples below read the scan line as FIRGB16.
        ASSERT_EQ(FreeImage_GetImageType(shown), FIT_RGB16);
        EXPECT_GT(FreeImage_GetICCProfile(shown)->size, 0) << "BT.2020's primaries";
        EXPECT_FALSE(DecodedInPlace(dir / c.name)) << "tone-mapped in a bitmap of its own";
        std::vector<double> level;
        for (unsigned i = 0; i < 6; ++i) {
            // The centre of patch i: columns 4, 12, 20 and so on to 44. All rows of the picture
            // are alike, so the scan line order does not matter.
            const auto* p = reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(shown, 4)) + i * 8 + 4;
            level.push_back(p->green / 65535.0);
            EXPECT_NEAR(p->red, p->green, 200) << "grey stays grey, patch " << i;
        }
        EXPECT_LT(level[0], 0.01);
        // In numbers: 100 / 203 is about 0.493 of the reference white, and the sRGB curve turns
        // that into 1.055 * 0.493^(1 / 2.4) - 0.055, about 0.73.
        if (c.isPq) {
            // 100 cd/m² is half the reference white in light: the sRGB curve's 0.73.
            EXPECT_NEAR(level[2], 0.73, 0.03);
        }
        // Where the coded value alone would show it at 0.58 (PQ) or 0.75 (HLG).
        EXPECT_GT(level[3], 0.9) << "the reference white is near white";
        // Each patch must beat the one before by more than 0.002, about 131 steps of 65535.
        // Clipping would give the last two patches the same white and fail here.
        for (unsigned i = 1; i < 6; ++i)
            EXPECT_GT(level[i], level[i - 1] + 0.002) << "brighter light stays brighter, patch " << i;
        EXPECT_LE(level[5], 1.0);
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// Damaged HEIF, AVIF and JPEG XL files (cut short, bytes flipped) cost a message, never the
// program, and the photo on screen stays.
TEST_F(NewFormatsTest, DamagedFilesCostAMessage) {
    if (!Shell("heif-enc --help") || !Shell("avifenc --version") || !Shell("cjxl --version"))
        GTEST_SKIP() << "heif-enc, avifenc or cjxl is not installed";
    test::HangGuard guard(240);
    test::SaveFile(test::MakeBitmap(96, 64, [](int x, int y) { return Rgb{x * 2, y * 3, (x * y) % 256}; }).get(),
                   FIF_PNG, dir / "source.png");
    ASSERT_TRUE(Shell("cd '" + std::string(dir.path()) +
                      "' && heif-enc -q 80 source.png -o good.heic && avifenc -s 10 source.png good.avif && "
                      "cjxl -d 1 source.png good.jxl"));
    test::SaveFile(test::SolidBitmap(20, 10, {1, 2, 3}).get(), FIF_PNG, dir / "stays.png");
    // A sound photo has to be open first, so that there is something to stay when a damaged file
    // is refused.
    ASSERT_TRUE(doc.OnOpenDocument(dir / "stays.png"));
    int damaged = 0, opened = 0;
    for (const char* name : {"good.heic", "good.avif", "good.jxl"}) {
        const std::vector<std::uint8_t> good = test::ReadBytes(dir / name);
        std::vector<std::vector<std::uint8_t>> variants;
        // Four truncations: a file of 4000 bytes is cut to 500, 1333, 2000 and 3993. The last
        // loses only its tail, so its header is whole.
        for (std::size_t cut : {good.size() / 8, good.size() / 3, good.size() / 2, good.size() - 7})
            variants.emplace_back(good.begin(), good.begin() + long(cut));
        // The seed is fixed and starts again for each file, so a failure can be repeated with the
        // same flips as long as the encoders write the same bytes.
        std::uint32_t seed = 12345;
        for (int i = 0; i < 12; ++i) {
            std::vector<std::uint8_t> flipped = good;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245u + 12345u;
                // One bit of one byte is turned: the low three bits of the seed choose the bit,
                // the bits from the eighth up the byte. The first seed is 3554416254, so in a file
                // of 1000 bytes it flips bit 6 of byte 438.
                flipped[(seed >> 8) % flipped.size()] ^= std::uint8_t(1u << (seed % 8));
            }
            variants.push_back(std::move(flipped));
        }
        for (std::size_t v = 0; v < variants.size(); ++v) {
            // The number in front keeps the variants apart and leaves the extension as it was, as
            // in 0-good.heic.
            const std::string path = dir / (std::to_string(v) + "-" + name);
            test::WriteBytes(path, variants[v]);
            const std::size_t told = sink.messages.size();
            if (doc.OnOpenDocument(path)) {
                ++opened; // a flip the decoder shrugged off
                // The damaged file is now the open photo, so the sound one is put back; otherwise
                // the next refusal would be compared with the wrong file name.
                ASSERT_TRUE(doc.OnOpenDocument(dir / "stays.png"));
            } else {
                ++damaged;
                // Exactly one message more than before the attempt: silence and a repeated message
                // both fail.
                EXPECT_EQ(sink.messages.size(), told + 1) << path << ": said once";
                EXPECT_EQ(doc.ImageInfo().filename, dir / "stays.png");
            }
        }
    }
    // There are 3 * (4 + 12) = 48 variants, 12 of them truncations. More than 12 refusals means
    // that at least one file with flipped bits was refused as well.
    EXPECT_GT(damaged, 12) << opened << " opened";
}

} // namespace
} // namespace lumora
