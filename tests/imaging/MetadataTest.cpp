// Camera photos saved after an upright decode: the written metadata must agree
// with the written pixels, as read back by FreeImage and by MagickCore.
#include "TestSupport.h"
#include "imaging/ExceptionScope.h"
#include "imaging/PhotoMetadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace lumora {
namespace {

using test::Rgb;
using test::TempDir;

// The picture is wider than high, so a stray quarter turn shows up as swapped dimensions before
// any colour is compared. The quadrant edges at x = 24 and y = 16 are multiples of 8 and so fall
// between JPEG blocks.
constexpr int kWidth = 48, kHeight = 32;

// Four quadrants of clearly different colours, in 8x8 blocks so JPEG keeps them:
// any turn or mirror moves one of them.
BitmapPtr Quadrants() {
    return test::MakeBitmap(kWidth, kHeight, [](int x, int y) {
        const bool right = x >= kWidth / 2, bottom = y >= kHeight / 2;
        return bottom ? (right ? Rgb{255, 255, 255} : Rgb{0, 0, 255})
                      : (right ? Rgb{0, 255, 0} : Rgb{255, 0, 0});
    });
}

// Compares size and then one pixel at the centre of each quadrant. A tolerance of 48 per channel
// absorbs JPEG loss, yet any two quadrant colours differ by 255 in at least one channel, so a
// swapped quadrant cannot pass. The ASSERTs leave only this helper, not the calling test, so
// callers that go on to use the bitmap must check the pointer again.
void ExpectSamePicture(FIBITMAP* expected, FIBITMAP* actual, const std::string& what) {
    ASSERT_TRUE(actual) << what;
    ASSERT_EQ(FreeImage_GetWidth(actual), FreeImage_GetWidth(expected)) << what;
    ASSERT_EQ(FreeImage_GetHeight(actual), FreeImage_GetHeight(expected)) << what;
    const int w = int(FreeImage_GetWidth(expected)), h = int(FreeImage_GetHeight(expected));
    // For 48x32 the points are (12,8), (36,8), (12,24) and (36,24), well away from the edges where
    // JPEG blurs neighbouring colours together.
    for (const auto& [x, y] :
         {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
        const Rgb e = test::BitmapPixel(expected, x, y), a = test::BitmapPixel(actual, x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[std::size_t(c)], e[std::size_t(c)], 48) << what << " at " << x << "," << y;
    }
}

// Turns a tag into text so that ASCII, SHORT and LONG values can all be compared as strings; the
// dimensions may be stored as either number type. Only the first value of a numeric tag is read. A
// missing tag gives "(none)", which keeps it distinct from an empty string.
std::string TagText(FIBITMAP* bitmap, FREE_IMAGE_MDMODEL model, const char* key) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(model, bitmap, key, &tag) || !tag)
        return "(none)";
    if (FreeImage_GetTagType(tag) == FIDT_ASCII)
        return std::string(static_cast<const char*>(FreeImage_GetTagValue(tag)));
    if (FreeImage_GetTagType(tag) == FIDT_SHORT)
        return std::to_string(*static_cast<const WORD*>(FreeImage_GetTagValue(tag)));
    if (FreeImage_GetTagType(tag) == FIDT_LONG)
        return std::to_string(*static_cast<const DWORD*>(FreeImage_GetTagValue(tag)));
    return "(other type)";
}

// Copies the block out, because the tag still belongs to the bitmap and its memory goes when the
// metadata changes. A bitmap without a raw block gives an empty vector.
std::vector<std::uint8_t> RawExif(FIBITMAP* bitmap) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", &tag) || !tag)
        return {};
    const auto* v = static_cast<const std::uint8_t*>(FreeImage_GetTagValue(tag));
    return {v, v + FreeImage_GetTagLength(tag)};
}

// Type, count and length must be set before the value: FreeImage checks them against each other
// and uses the length to know how many bytes to copy. The bitmap receives its own copy of the tag,
// so this one has to be deleted here.
void SetRawExif(FIBITMAP* bitmap, const std::vector<std::uint8_t>& block) {
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "ExifRaw");
    FreeImage_SetTagType(tag, FIDT_BYTE);
    FreeImage_SetTagCount(tag, DWORD(block.size()));
    FreeImage_SetTagLength(tag, DWORD(block.size()));
    FreeImage_SetTagValue(tag, block.data());
    FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", tag);
    FreeImage_DeleteTag(tag);
}

void SetXmp(FIBITMAP* bitmap, const std::string& packet) {
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "XMLPacket");
    FreeImage_SetTagType(tag, FIDT_ASCII);
    // The count and length include the closing null, so even an empty packet becomes a tag of one
    // byte.
    FreeImage_SetTagCount(tag, DWORD(packet.size() + 1));
    FreeImage_SetTagLength(tag, DWORD(packet.size() + 1));
    FreeImage_SetTagValue(tag, packet.c_str());
    FreeImage_SetMetadata(FIMD_XMP, bitmap, "XMLPacket", tag);
    FreeImage_DeleteTag(tag);
}

std::string Xmp(FIBITMAP* bitmap) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_XMP, bitmap, "XMLPacket", &tag) || !tag)
        return {};
    // The text is bounded by the tag length and then cut at the first null, so it compares equal
    // whether or not the stored length counts the terminator. Without a null, find gives npos and
    // the whole text is kept.
    std::string packet(static_cast<const char*>(FreeImage_GetTagValue(tag)), FreeImage_GetTagLength(tag));
    return packet.substr(0, packet.find('\0'));
}

// The file as MagickCore reads it, with its Exif properties parsed.
ImagePtr MagickRead(const std::string& path) {
    ImageInfo* info = AcquireImageInfo();
    CopyMagickString(info->filename, path.c_str(), MaxTextExtent);
    ExceptionScope exception;
    ImagePtr image(ReadImage(info, exception.get()));
    DestroyImageInfo(info);
    // A failed read is reported here but still returns a null image, so callers assert on the
    // result before using it.
    EXPECT_TRUE(image) << path << ": " << exception.Reason();
    // Called for its side effect: asking for an exif: property makes MagickCore parse the Exif
    // profile and store the entries as image properties. HasThumbnailProperty walks the stored
    // properties and would find no Exif entries without this.
    if (image)
        GetImageProperty(image.get(), "exif:*");
    return image;
}

std::string Property(const Image* image, const char* name) {
    const char* value = GetImageProperty(image, name);
    return value ? value : "(none)";
}

bool HasThumbnailProperty(Image* image) {
    // The iterator's position is kept in the image, so it is reset first; otherwise the walk could
    // start in the middle and miss entries. The 15 below is the length of "exif:thumbnail:".
    ResetImagePropertyIterator(image);
    for (const char* p = GetNextImageProperty(image); p; p = GetNextImageProperty(image))
        if (std::strncmp(p, "exif:thumbnail:", 15) == 0)
            return true;
    return false;
}

bool Contains(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& needle) {
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// FF D8 is the JPEG start-of-image marker and the next FF opens the following marker. Finding this
// in an Exif block means that a JPEG thumbnail's data is still in it.
const std::vector<std::uint8_t> kJpegStart = {0xFF, 0xD8, 0xFF};

// A camera JPEG of the quadrants as the camera stored them, so that the given
// orientation shows them upright: the stored pixels are the upright ones undone.
void WriteCameraJpeg(const std::string& path, int orientation, bool bigEndian, bool shortDimensions) {
    BitmapPtr upright = Quadrants();
    BitmapPtr stored;
    // FreeImage_Rotate turns counter-clockwise for positive angles. Orientation 6 asks the viewer
    // for a quarter turn clockwise, so the stored picture is the upright one turned 90 degrees the
    // other way; 8 is the reverse. Cases 5 and 7 add a mirror to the turn, which swaps the picture
    // across a diagonal. Cases 2, 3 and 4 undo themselves.
    switch (orientation) {
    case 2:
        stored.reset(FreeImage_Clone(upright.get()));
        FreeImage_FlipHorizontal(stored.get());
        break;
    case 3:
        stored.reset(FreeImage_Rotate(upright.get(), 180));
        break;
    case 4:
        stored.reset(FreeImage_Clone(upright.get()));
        FreeImage_FlipVertical(stored.get());
        break;
    case 5:
        stored.reset(FreeImage_Rotate(upright.get(), 90));
        FreeImage_FlipVertical(stored.get());
        break;
    case 6:
        stored.reset(FreeImage_Rotate(upright.get(), 90));
        break;
    case 7:
        stored.reset(FreeImage_Rotate(upright.get(), -90));
        FreeImage_FlipVertical(stored.get());
        break;
    case 8:
        stored.reset(FreeImage_Rotate(upright.get(), -90));
        break;
    default:
        // The upright bitmap is given away here, so only stored may be used after the switch.
        stored = std::move(upright);
        break;
    }
    // The block records the stored dimensions, as a camera does. For orientations 5 to 8 they are
    // 32x48, so the tests can tell whether they were changed to the upright 48x32.
    const auto w = FreeImage_GetWidth(stored.get()), h = FreeImage_GetHeight(stored.get());
    test::WriteJpegWithExif(path, stored.get(),
                            test::ExifBlock(orientation, true, w, h, bigEndian, shortDimensions));
}

TEST(PhotoMetadata, SavedPhotosAreUprightWithoutThumbnailInEveryFormat) {
    TempDir dir;
    BitmapPtr upright = Quadrants();
    const struct {
        FREE_IMAGE_FORMAT format;
        const char* name;
        // JPEG is read back with rotation switched on: if a stale orientation had been saved, the
        // loader would turn the upright pixels again and the picture comparison would fail.
        int loadFlags;
    } formats[] = {{FIF_JPEG, "out.jpg", JPEG_EXIFROTATE}, {FIF_TIFF, "out.tif", 0}, {FIF_PNG, "out.png", 0}};

    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool bigEndian : {false, true}) {
            const std::string what =
                "orientation " + std::to_string(orientation) + (bigEndian ? " MM" : " II");
            SCOPED_TRACE(what);
            // Odd orientations store the dimensions as SHORT, even ones as LONG.
            WriteCameraJpeg(dir / "camera.jpg", orientation, bigEndian, orientation % 2 == 1);
            BitmapPtr photo(FreeImage_Load(FIF_JPEG, (dir / "camera.jpg").c_str(), JPEG_EXIFROTATE));
            ExpectSamePicture(upright.get(), photo.get(), what + " as decoded");
            // ExpectSamePicture returns early on a null bitmap without stopping the test, so the
            // pointer is checked again before use.
            ASSERT_TRUE(photo);

            MatchMetadataToPixels(photo.get());
            EXPECT_EQ(TagText(photo.get(), FIMD_EXIF_MAIN, "Orientation"), "1");
            // For orientation 6, say, the camera file recorded 32x48, and both values must now
            // have changed places to match the turned pixels.
            EXPECT_EQ(TagText(photo.get(), FIMD_EXIF_EXIF, "PixelXDimension"), std::to_string(kWidth));
            EXPECT_EQ(TagText(photo.get(), FIMD_EXIF_EXIF, "PixelYDimension"), std::to_string(kHeight));
            // The decoded thumbnail attached to the bitmap and the thumbnail bytes inside the raw
            // Exif block are separate copies, so each needs its own check.
            EXPECT_EQ(FreeImage_GetThumbnail(photo.get()), nullptr);
            EXPECT_FALSE(Contains(RawExif(photo.get()), kJpegStart))
                << "the thumbnail's bytes are still there";

            for (const auto& f : formats) {
                SCOPED_TRACE(f.name);
                const std::string path = dir / f.name;
                test::SaveFile(photo.get(), f.format, path);
                BitmapPtr back(FreeImage_Load(f.format, path.c_str(), f.loadFlags));
                ExpectSamePicture(photo.get(), back.get(), what + " " + f.name);
                ASSERT_TRUE(back);
                EXPECT_EQ(FreeImage_GetThumbnail(back.get()), nullptr);

                ImagePtr image = MagickRead(path);
                ASSERT_TRUE(image);
                // A file that carries no orientation is as good as one that says top-left, since a
                // viewer turns neither.
                EXPECT_TRUE(image->orientation == TopLeftOrientation ||
                            image->orientation == UndefinedOrientation)
                    << int(image->orientation);
                EXPECT_FALSE(HasThumbnailProperty(image.get()));
                if (f.format != FIF_JPEG)
                    continue; // FreeImage writes Exif into JPEG files only
                EXPECT_EQ(Property(image.get(), "exif:Orientation"), "1");
                EXPECT_EQ(Property(image.get(), "exif:PixelXDimension"), std::to_string(kWidth));
                EXPECT_EQ(Property(image.get(), "exif:PixelYDimension"), std::to_string(kHeight));
                // The camera's other tags must survive the patch; a block that was simply dropped
                // would fail here.
                EXPECT_EQ(TagText(back.get(), FIMD_EXIF_MAIN, "Make"), test::kExifMake);
                EXPECT_EQ(TagText(back.get(), FIMD_EXIF_MAIN, "Model"), test::kExifModel);
                EXPECT_EQ(TagText(back.get(), FIMD_EXIF_EXIF, "DateTimeOriginal"),
                          test::kExifDateTimeOriginal);
            }
        }
    }
}

TEST(PhotoMetadata, CommentsProfileAndXmpPropertiesAreKept) {
    TempDir dir;
    WriteCameraJpeg(dir / "camera.jpg", 6, false, false);
    BitmapPtr photo(FreeImage_Load(FIF_JPEG, (dir / "camera.jpg").c_str(), JPEG_EXIFROTATE));
    ASSERT_TRUE(photo);
    FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, photo.get(), "Comment", "Harbour at dusk");
    std::vector<std::uint8_t> icc(300);
    // A byte pattern rather than a real profile: it wraps at 256, so index 37 holds 259 - 256 = 3.
    // A shifted or cut profile would not compare equal.
    for (std::size_t i = 0; i < icc.size(); ++i)
        icc[i] = std::uint8_t(i * 7);
    FreeImage_CreateICCProfile(photo.get(), icc.data(), long(icc.size()));
    SetXmp(photo.get(), "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description tiff:Orientation=\"6\""
                        " xmp:Rating=\"4\" dc:creator=\"Ada\"/></rdf:RDF></x:xmpmeta>");

    MatchMetadataToPixels(photo.get());
    test::SaveFile(photo.get(), FIF_JPEG, dir / "out.jpg");
    BitmapPtr back(FreeImage_Load(FIF_JPEG, (dir / "out.jpg").c_str(), 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(TagText(back.get(), FIMD_COMMENTS, "Comment"), "Harbour at dusk");
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(back.get());
    // A size mismatch must end the test here, because the memcmp below reads icc.size() bytes from
    // the profile.
    ASSERT_EQ(profile->size, icc.size());
    EXPECT_EQ(std::memcmp(profile->data, icc.data(), icc.size()), 0);
    const std::string xmp = Xmp(back.get());
    EXPECT_NE(xmp.find("tiff:Orientation=\"1\""), std::string::npos) << xmp;
    // The two neighbouring attributes are searched as one string, so a change to their order,
    // spacing or values fails as well.
    EXPECT_NE(xmp.find("xmp:Rating=\"4\" dc:creator=\"Ada\""), std::string::npos) << xmp;
    EXPECT_EQ(TagText(back.get(), FIMD_EXIF_MAIN, "Make"), test::kExifMake);
}

TEST(PhotoMetadata, XmpOrientationAndDimensionsInBothForms) {
    // Every photo here is 48x32, so 4000 becomes 48 and 3000 becomes 32. Quote style, spaces
    // around the equals sign and extra attributes must stay, while spaces around an element's
    // value go with the old number. An empty element, the bare name in text and an empty packet
    // offer no value to replace and must come back unchanged.
    const struct {
        const char* packet;
        const char* expected;
    } cases[] = {
        {R"(<rdf:Description tiff:Orientation="6" exif:PixelXDimension="4000" exif:PixelYDimension='3000'/>)",
         R"(<rdf:Description tiff:Orientation="1" exif:PixelXDimension="48" exif:PixelYDimension='32'/>)"},
        {"<rdf:Description\n   tiff:Orientation = '8'\n   tiff:Make=\"Cam\"/>",
         "<rdf:Description\n   tiff:Orientation = '1'\n   tiff:Make=\"Cam\"/>"},
        {"<tiff:Orientation>6</tiff:Orientation><exif:PixelXDimension> 4000 </exif:PixelXDimension>",
         "<tiff:Orientation>1</tiff:Orientation><exif:PixelXDimension>48</exif:PixelXDimension>"},
        {"<tiff:Orientation rdf:parseType='Literal'>3</tiff:Orientation>",
         "<tiff:Orientation rdf:parseType='Literal'>1</tiff:Orientation>"},
        // Names that only begin or end alike are someone else's.
        {R"(<a my:tiff:Orientation="6" tiff:OrientationNote="6"><tiff:OrientationX>6</tiff:OrientationX></a>)",
         R"(<a my:tiff:Orientation="6" tiff:OrientationNote="6"><tiff:OrientationX>6</tiff:OrientationX></a>)"},
        {"<tiff:Orientation/> tiff:Orientation", "<tiff:Orientation/> tiff:Orientation"},
        {"", ""},
    };
    for (const auto& c : cases) {
        BitmapPtr photo = Quadrants();
        SetXmp(photo.get(), c.packet);
        MatchMetadataToPixels(photo.get());
        EXPECT_EQ(Xmp(photo.get()), c.expected) << c.packet;
    }
}

// Helpers that find fields inside an ExifBlock, to damage or inspect them.
struct ExifFields {
    // The block starts with the six-byte Exif signature, and the TIFF header follows it. Offsets
    // stored in the block count from that header, so every position taken or returned by these
    // methods does too, and Get and Put add the 6.
    std::vector<std::uint8_t> block;
    bool big = false;
    // Collects the value from its lowest byte up. In big-endian order the lowest byte comes last:
    // for 0x0112 stored as 01 12, the first pass reads index 1 and the second reads index 0 and
    // shifts it by 8. Positions outside the block throw through at() instead of reading stray
    // memory.
    std::uint32_t Get(std::size_t at, int bytes) const {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint32_t(block.at(6 + at + std::size_t(big ? bytes - 1 - i : i))) << (8 * i);
        return v;
    }
    // Mirrors Get in the block's own byte order, so one damage value works for II and MM alike.
    // Bits above the given width are dropped.
    void Put(std::size_t at, int bytes, std::uint32_t v) {
        for (int i = 0; i < bytes; ++i)
            block.at(6 + at + std::size_t(big ? bytes - 1 - i : i)) = std::uint8_t(v >> (8 * i));
    }
    std::size_t Ifd0() const { return Get(4, 4); }
    // Returns where the link to the next IFD is stored, not the link itself. An IFD is a two-byte
    // count, 12 bytes per entry and then the link: with 3 entries at offset 8 it lies at 8 + 2 +
    // 36 = 46.
    std::size_t NextLink(std::size_t ifd) const { return ifd + 2 + 12 * Get(ifd, 2); }
    // Returns the start of the entry. From there the type is at +2, the count at +4 and the value,
    // or the offset to it, at +8, which is where the additions in the tests come from.
    std::size_t Entry(std::size_t ifd, std::uint16_t tag) const {
        for (std::size_t i = 0, n = Get(ifd, 2); i < n; ++i)
            if (Get(ifd + 2 + 12 * i, 2) == tag)
                return ifd + 2 + 12 * i;
        throw std::runtime_error("no such tag");
    }
    std::size_t ExifIfd() const { return Get(Entry(Ifd0(), 0x8769) + 8, 4); }
    std::size_t Ifd1() const { return Get(NextLink(Ifd0()), 4); }
};

TEST(ExifBlock, ThumbnailIsCutOffAtTheEndAndZeroedElsewhere) {
    for (bool big : {false, true}) {
        ExifFields f{test::ExifBlock(3, true, 4000, 3000, big), big};
        // Tag 0x0201 in IFD1 holds the offset of the thumbnail's JPEG data.
        const std::size_t thumbnail = f.Get(f.Entry(f.Ifd1(), 0x0201) + 8, 4);
        const std::size_t ifd0 = f.Ifd0();

        std::vector<std::uint8_t> atEnd = f.block;
        ASSERT_TRUE(MatchExifBlockToPixels(atEnd, 40, 30));
        // The thumbnail is the last thing in this block, so the cut leaves exactly the signature
        // and everything before the thumbnail.
        EXPECT_EQ(atEnd.size(), 6 + thumbnail) << big;
        // The link from IFD0 must be cleared too, or readers would still follow it to a directory
        // describing data that is gone.
        EXPECT_EQ(ExifFields({atEnd, big}).Get(f.NextLink(ifd0), 4), 0u);

        // Something after the thumbnail must stay where it was.
        ExifFields followed = f;
        // With 16 bytes behind the thumbnail, shortening would lose them and closing the gap would
        // move them, so the thumbnail may only be overwritten with zeros.
        followed.block.insert(followed.block.end(), 16, 0xEE);
        const std::size_t size = followed.block.size();
        ASSERT_TRUE(MatchExifBlockToPixels(followed.block, 40, 30));
        ASSERT_EQ(followed.block.size(), size);
        EXPECT_FALSE(Contains(followed.block, kJpegStart));
        EXPECT_EQ(followed.block[6 + thumbnail], 0);
        EXPECT_EQ(followed.block[size - 1], 0xEE);
        EXPECT_EQ(followed.Get(followed.NextLink(ifd0), 4), 0u);
        // The orientation is a SHORT at the front of a four-byte field. Reading two bytes gives 1
        // in both byte orders, while four would give 0x00010000 in a big-endian block.
        EXPECT_EQ(followed.Get(followed.Entry(ifd0, 0x0112) + 8, 2), 1u);
    }
}

TEST(ExifBlock, DimensionsKeepTheirTypeUnlessTooWideForShort) {
    const struct {
        bool shortStored;
        std::uint32_t width, height;
        // Type 3 is SHORT and 4 is LONG. Each dimension is decided alone: 65535 still fits a SHORT
        // and 65536 does not, so the last case widens only the height. A LONG stays a LONG even
        // when 640 would fit the smaller type.
        std::uint16_t typeX, typeY;
    } cases[] = {
        {true, 640, 480, 3, 3},      {false, 640, 480, 4, 4},    {true, 70000, 480, 4, 3},
        {false, 70000, 65535, 4, 4}, {true, 65535, 65536, 3, 4},
    };
    for (bool big : {false, true}) {
        for (const auto& c : cases) {
            ExifFields f{test::ExifBlock(1, false, 1, 1, big, c.shortStored), big};
            ASSERT_TRUE(MatchExifBlockToPixels(f.block, c.width, c.height));
            const std::size_t x = f.Entry(f.ExifIfd(), 0xA002), y = f.Entry(f.ExifIfd(), 0xA003);
            EXPECT_EQ(f.Get(x + 2, 2), c.typeX);
            EXPECT_EQ(f.Get(y + 2, 2), c.typeY);
            // The width of the read follows the expected type, since a big-endian SHORT read as
            // four bytes would come out shifted.
            EXPECT_EQ(f.Get(x + 8, c.typeX == 3 ? 2 : 4), c.width);
            EXPECT_EQ(f.Get(y + 8, c.typeY == 3 ? 2 : 4), c.height);
        }
    }
}

TEST(ExifBlock, NoOrientationTagGetsNone) {
    ExifFields f{test::ExifBlock(0, false, 10, 10, false), false};
    const std::vector<std::uint8_t> before = f.block;
    // The dimensions already match, so success must mean that no byte changed and that no
    // orientation entry was added.
    ASSERT_TRUE(MatchExifBlockToPixels(f.block, 10, 10));
    EXPECT_EQ(f.block, before);
}

// Each damage leaves the block untouched by the patch, and a bitmap carrying
// it loses the block (and nothing else) and still saves.
TEST(ExifBlock, DamagedBlocksAreRefusedAndDropped) {
    test::HangGuard guard(120);
    // Each entry breaks one rule in an otherwise good block: a signature, an offset, a count, a
    // type, or directories that overlap or loop. Values such as 0xFFFFFFFF also make offset plus
    // length wrap around in 32-bit arithmetic: 100 plus that length gives 99, which looks as if it
    // were inside the block.
    const struct {
        const char* name;
        void (*damage)(ExifFields&);
    } damages[] = {
        {"bad signature", [](ExifFields& f) { f.block[4] = 'X'; }},
        {"bad byte order", [](ExifFields& f) { f.block[6] = 'X'; }},
        {"IFD0 past the end", [](ExifFields& f) { f.Put(4, 4, std::uint32_t(f.block.size())); }},
        {"IFD0 inside the header", [](ExifFields& f) { f.Put(4, 4, 2); }},
        {"IFD0 entry count past the end", [](ExifFields& f) { f.Put(f.Ifd0(), 2, 0xFFFF); }},
        {"IFD0 links to itself",
         [](ExifFields& f) { f.Put(f.NextLink(f.Ifd0()), 4, std::uint32_t(f.Ifd0())); }},
        {"Exif IFD is IFD0",
         [](ExifFields& f) { f.Put(f.Entry(f.Ifd0(), 0x8769) + 8, 4, std::uint32_t(f.Ifd0())); }},
        {"Exif IFD past the end",
         [](ExifFields& f) { f.Put(f.Entry(f.Ifd0(), 0x8769) + 8, 4, 0xFFFFFFF0u); }},
        {"Exif IFD is IFD1",
         [](ExifFields& f) { f.Put(f.Entry(f.Ifd0(), 0x8769) + 8, 4, std::uint32_t(f.Ifd1())); }},
        {"IFD1 past the end", [](ExifFields& f) { f.Put(f.NextLink(f.Ifd0()), 4, 0x7FFFFFFFu); }},
        {"thumbnail past the end",
         [](ExifFields& f) { f.Put(f.Entry(f.Ifd1(), 0x0201) + 8, 4, 0xFFFFFFFFu); }},
        {"thumbnail length past the end",
         [](ExifFields& f) { f.Put(f.Entry(f.Ifd1(), 0x0202) + 8, 4, 0xFFFFFFFFu); }},
        {"thumbnail over IFD0",
         [](ExifFields& f) { f.Put(f.Entry(f.Ifd1(), 0x0201) + 8, 4, std::uint32_t(f.Ifd0())); }},
        {"orientation as a list", [](ExifFields& f) { f.Put(f.Entry(f.Ifd0(), 0x0112) + 4, 4, 4); }},
        {"orientation as text", [](ExifFields& f) { f.Put(f.Entry(f.Ifd0(), 0x0112) + 2, 2, 2); }},
        {"cut inside IFD0", [](ExifFields& f) { f.block.resize(6 + f.Ifd0() + 20); }},
        {"cut inside the header", [](ExifFields& f) { f.block.resize(10); }},
    };
    TempDir dir;
    for (bool big : {false, true}) {
        for (const auto& d : damages) {
            const std::string what = std::string(d.name) + (big ? " MM" : " II");
            ExifFields f{test::ExifBlock(6, true, 48, 32, big), big};
            d.damage(f);
            // The patch works on a copy, leaving f.block as the reference for the comparison
            // below.
            std::vector<std::uint8_t> block = f.block;
            EXPECT_FALSE(MatchExifBlockToPixels(block, 48, 32)) << what;
            EXPECT_EQ(block, f.block) << what;

            BitmapPtr photo = Quadrants();
            SetRawExif(photo.get(), f.block);
            FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, photo.get(), "Comment", "kept");
            MatchMetadataToPixels(photo.get());
            EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_EXIF_RAW, photo.get()), 0u) << what;
            EXPECT_EQ(TagText(photo.get(), FIMD_COMMENTS, "Comment"), "kept") << what;
            test::SaveFile(photo.get(), FIF_JPEG, dir / "out.jpg");
            ImagePtr image = MagickRead(dir / "out.jpg");
            ASSERT_TRUE(image) << what;
            // Right-top is orientation 6, the value in the block before the damage; it must not
            // reach the saved file, whose pixels are already upright.
            EXPECT_NE(image->orientation, RightTopOrientation) << what;
        }
    }
}

// Damaged camera files go the whole way: decode, match, save.
TEST(ExifBlock, DamagedCameraFilesSaveUpright) {
    test::HangGuard guard(120);
    TempDir dir;
    BitmapPtr upright = Quadrants();
    // These are the stored pixels for orientation 6, so the block below is given the swapped
    // dimensions, 32 wide and 48 high.
    BitmapPtr stored(FreeImage_Rotate(upright.get(), 90));
    for (bool big : {false, true}) {
        ExifFields f{test::ExifBlock(6, true, kHeight, kWidth, big), big};
        f.Put(f.Entry(f.Ifd1(), 0x0202) + 8, 4, 0x7FFFFFF0u); // thumbnail runs far past the block
        test::WriteJpegWithExif(dir / "camera.jpg", stored.get(), f.block);
        BitmapPtr photo(FreeImage_Load(FIF_JPEG, (dir / "camera.jpg").c_str(), JPEG_EXIFROTATE));
        ASSERT_TRUE(photo);
        MatchMetadataToPixels(photo.get());
        test::SaveFile(photo.get(), FIF_JPEG, dir / "out.jpg");
        // Reading with rotation on exposes a leftover orientation 6 as a turned picture of the
        // wrong size.
        BitmapPtr back(FreeImage_Load(FIF_JPEG, (dir / "out.jpg").c_str(), JPEG_EXIFROTATE));
        ExpectSamePicture(photo.get(), back.get(), big ? "MM" : "II");
    }
}

// Random damage anywhere in the block: never outside it (the sanitizer build
// checks), either refused with the block untouched or patched for good.
TEST(ExifBlock, RandomDamageNeverReachesOutside) {
    test::HangGuard guard(120);
    // The seed is fixed and the engine's output is used directly, without a library distribution,
    // so a reported round number can be reproduced.
    std::mt19937 random(7177);
    const std::vector<std::uint8_t> seeds[] = {
        test::ExifBlock(6, true, 4000, 3000, false),
        test::ExifBlock(8, true, 4000, 3000, true, true),
        test::ExifBlock(0, false, 10, 10, true),
    };
    int patched = 0;
    for (int round = 0; round < 6000; ++round) {
        std::vector<std::uint8_t> bytes = seeds[round % 3];
        // One to four bytes are damaged per round, few enough that many blocks stay readable and
        // reach the deeper steps of the patch.
        for (int i = 0, n = 1 + int(random() % 4); i < n; ++i) {
            // Most damage goes to the header and the IFDs, where the pointers are.
            const std::size_t limit = random() % 4 ? std::min<std::size_t>(bytes.size(), 160) : bytes.size();
            // Half of the writes use 0 to 15, because small numbers make believable counts, types
            // and offsets that get past simple range checks.
            bytes[random() % limit] = random() % 2 ? std::uint8_t(random()) : std::uint8_t(random() % 16);
        }
        // One round in eight also cuts the block short. The new size is always smaller than the
        // old one and may be 0, so the empty block is covered as well.
        if (random() % 8 == 0)
            bytes.resize(random() % bytes.size());
        const std::vector<std::uint8_t> damaged = bytes;
        std::vector<std::uint8_t> block(damaged); // exactly sized, so an overrun is caught
        if (!MatchExifBlockToPixels(block, 640, 480)) {
            ASSERT_EQ(block, damaged) << "round " << round;
            continue;
        }
        ++patched;
        // The patch may cut a thumbnail off the end but must not make the block grow.
        ASSERT_LE(block.size(), damaged.size());
        // A patched block must be accepted again and come out identical. A second change would
        // mean that the first pass left something unmatched or damaged the structure itself.
        std::vector<std::uint8_t> again(block);
        ASSERT_TRUE(MatchExifBlockToPixels(again, 640, 480)) << "round " << round;
        ASSERT_EQ(again, block) << "round " << round;
    }
    EXPECT_GT(patched, 100); // the damage did not simply break everything
}

} // namespace
} // namespace lumora
