// A camera JPEG's metadata carried into files Lumora encodes, read back on their own by exiv2,
// FreeImage and MagickCore: the values kept, made true to the target, the pixels untouched.
#include "decoding/MetadataCarrier.h"
#include "decoding/TiffProfileLoad.h"
#include "TestSupport.h"
#include "imaging/ExceptionScope.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace lumora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Rgb;

// No target in the first test is 64 wide or 48 high, so a stale dimension copied from the camera
// file would show.
constexpr int kStoredWidth = 64, kStoredHeight = 48;
// Whole 4:2:0 blocks, so a turn of it trims nothing.
constexpr int kThumbWidth = 48, kThumbHeight = 32;
constexpr const char* kCaption = "Harbour at dusk";
constexpr const char* kCreator = "Ada Lovelace";
// ReadProfile appends the file name directly, hence the closing slash. The profiles come from the
// system, so they must be installed where the tests run.
constexpr const char* kDirectory = "/usr/share/color/icc/";

Bytes ReadProfile(const char* name) {
    return test::ReadBytes(std::string(kDirectory) + name);
}

// An absent thumbnail or profile arrives as a null or zero-sized buffer and becomes an empty
// vector, which the tests compare against.
Bytes Copy(const Exiv2::DataBuf& buffer) {
    return buffer.pData_ && buffer.size_ > 0 ? Bytes(buffer.pData_, buffer.pData_ + buffer.size_) : Bytes{};
}

// Lets exiv2 edit a file's metadata in memory; the written file.
Bytes EditMetadata(const Bytes& file, const std::function<void(Exiv2::Image&)>& edit) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
    // Read first, so that `edit` starts from what the file holds and the blocks it leaves alone
    // are written back.
    image->readMetadata();
    edit(*image);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Bytes out(std::size_t(io.size()));
    io.read(out.data(), long(out.size()));
    return out;
}

// Red on the left, blue on the right: a quarter turn puts red on top or at the bottom.
BitmapPtr LeftRedRightBlue(int width, int height) {
    return test::MakeBitmap(width, height, [width](int x, int) {
        return x < width / 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
}

// As a camera writes it, stored turned (Orientation 6), with every kind of block.
const Bytes& CameraJpeg() {
    // Built on the first call and shared by the tests after that, hence the const reference.
    static const Bytes bytes = [] {
        // The picture is split red over blue and the thumbnail red beside blue, so the two cannot
        // be taken for each other.
        BitmapPtr stored = test::RedTopBlueBottom(kStoredWidth, kStoredHeight);
        BitmapPtr thumbnail = LeftRedRightBlue(kThumbWidth, kThumbHeight);
        const Bytes thumbnailJpeg = test::Encode(thumbnail.get(), FIF_JPEG, 90 | JPEG_SUBSAMPLING_420);
        return EditMetadata(test::Encode(stored.get(), FIF_JPEG, 90), [&](Exiv2::Image& image) {
            Exiv2::ExifData exif;
            exif["Exif.Image.Make"] = test::kExifMake;
            exif["Exif.Image.Model"] = test::kExifModel;
            // The casts choose the Exif type exiv2 stores: uint16_t makes a Short, uint32_t a
            // Long.
            exif["Exif.Image.Orientation"] = std::uint16_t(6);
            exif["Exif.Photo.DateTimeOriginal"] = test::kExifDateTimeOriginal;
            exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
            exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
            exif["Exif.Photo.PixelXDimension"] = std::uint32_t(kStoredWidth);
            exif["Exif.Photo.PixelYDimension"] = std::uint32_t(kStoredHeight);
            Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnailJpeg.data(), long(thumbnailJpeg.size()),
                                                    Exiv2::URational(72, 1), Exiv2::URational(72, 1), 2);
            image.setExifData(exif);
            Exiv2::XmpData xmp;
            xmp["Xmp.dc.creator"] = kCreator;
            // XMP repeats the orientation and size held in Exif, so a carrier that corrected only
            // Exif would leave these contradicting it.
            xmp["Xmp.tiff.Orientation"] = "6";
            xmp["Xmp.exif.PixelXDimension"] = std::to_string(kStoredWidth);
            xmp["Xmp.exif.PixelYDimension"] = std::to_string(kStoredHeight);
            image.setXmpData(xmp);
            Exiv2::IptcData iptc;
            iptc["Iptc.Application2.Caption"] = kCaption;
            image.setIptcData(iptc);
            // Differs from the sRGB profile one PNG target brings along, so the test can tell a
            // replaced profile from a kept one.
            const Bytes profile = ReadProfile("compatibleWithAdobeRGB1998.icc");
            Exiv2::DataBuf icc(profile.data(), long(profile.size()));
            image.setIccProfile(icc, true);
        });
    }();
    return bytes;
}

// Red climbs with x and green with y, while blue alternates between 40 and 200 in 8-pixel squares,
// so a mirrored or transposed copy shows. At width 400, x = 200 gives a red of 200 * 255 / 400 =
// 127.
BitmapPtr Pattern(int width, int height) {
    return test::MakeBitmap(width, height, [=](int x, int y) {
        return Rgb{x * 255 / width, y * 255 / height, (x / 8 + y / 8) % 2 ? 200 : 40};
    });
}

BitmapPtr Grey16(int width, int height) {
    BitmapPtr bitmap(FreeImage_AllocateT(FIT_UINT16, width, height));
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(FreeImage_GetScanLine(bitmap.get(), y));
        // `^` binds looser than the arithmetic, so this mixes a ramp across the row with a term
        // that changes by row; the cast keeps the low 16 bits. Both bytes of a sample vary, so a
        // swapped or dropped byte shows in the comparison.
        for (int x = 0; x < width; ++x)
            row[x] = std::uint16_t(x * 65535 / width ^ y * 997);
    }
    return bitmap;
}

// FreeImage copies the profile, so the local buffer may go. Attaching it converts no pixels.
void AddProfile(FIBITMAP* bitmap, const char* name) {
    Bytes profile = ReadProfile(name);
    FreeImage_CreateICCProfile(bitmap, profile.data(), long(profile.size()));
}

Bytes MagickEncode(const char* format, int width, int height) {
    ImagePtr image = test::MakeImage(width, height, [=](int x, int y) {
        return Rgb{x * 4 % 256, y * 4 % 256, 90};
    });
    ImageInfo* info = AcquireImageInfo();
    CopyMagickString(info->magick, format, MaxTextExtent);
    CopyMagickString(image->magick, format, MaxTextExtent);
    ExceptionScope exception;
    std::size_t length = 0;
    void* blob = ImageToBlob(info, image.get(), &length, exception.get());
    DestroyImageInfo(info);
    // On failure the blob is null and `length` 0, so the caller gets empty bytes and its own
    // ASSERT stops it.
    EXPECT_TRUE(blob) << exception.Reason();
    Bytes bytes(static_cast<std::uint8_t*>(blob), static_cast<std::uint8_t*>(blob) + length);
    RelinquishMagickMemory(blob);
    return bytes;
}

ImagePtr MagickDecode(const Bytes& file) {
    ImageInfo* info = AcquireImageInfo();
    ExceptionScope exception;
    ImagePtr image(BlobToImage(info, file.data(), file.size(), exception.get()));
    DestroyImageInfo(info);
    EXPECT_TRUE(image) << exception.Reason();
    return image;
}

// The digest of the pixels as MagickCore decodes them.
std::string MagickPixels(Image* image) {
    SignatureImage(image);
    const char* signature = GetImageProperty(image, "signature");
    return signature ? signature : "";
}

BitmapPtr Decode(const Bytes& file) {
    // FreeImage reads a TIFF's profile from freed memory beside an Exif directory: it is kept
    // from the loader, as the reader does (see TiffProfileLoad.h).
    Bytes copy = file, profile;
    // Works on the copy, so the caller's file stays as it was; the profile taken out is attached
    // again once the pixels are loaded.
    const bool hidden = HideTiffProfile(copy, profile);
    // Wraps `copy` without copying it, so the vector must live until the memory handle is closed.
    FIMEMORY* memory = FreeImage_OpenMemory(copy.data(), DWORD(copy.size()));
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
    BitmapPtr bitmap(FreeImage_LoadFromMemory(format, memory, 0));
    FreeImage_CloseMemory(memory);
    if (bitmap && hidden)
        FreeImage_CreateICCProfile(bitmap.get(), profile.data(), long(profile.size()));
    return bitmap;
}

// Type, depth and size are compared before any row, since the memcmp is only in bounds when they
// match. FreeImage_GetLine counts the bytes in use, not the padding up to the next row, whose
// contents may differ. A failed ASSERT leaves this helper only, and the calling test goes on.
void ExpectSamePixels(FIBITMAP* expected, FIBITMAP* actual) {
    ASSERT_TRUE(expected);
    ASSERT_TRUE(actual);
    ASSERT_EQ(FreeImage_GetImageType(actual), FreeImage_GetImageType(expected));
    ASSERT_EQ(FreeImage_GetBPP(actual), FreeImage_GetBPP(expected));
    ASSERT_EQ(FreeImage_GetWidth(actual), FreeImage_GetWidth(expected));
    ASSERT_EQ(FreeImage_GetHeight(actual), FreeImage_GetHeight(expected));
    for (unsigned y = 0; y < FreeImage_GetHeight(expected); ++y)
        ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(actual, int(y)), FreeImage_GetScanLine(expected, int(y)),
                              FreeImage_GetLine(expected)),
                  0)
            << "row " << y;
}

// The PNG's chunk types in order.
std::vector<std::string> PngChunks(const Bytes& png) {
    std::vector<std::string> chunks;
    // Starts after the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4
    // of CRC, so IHDR with 13 bytes of data moves `at` from 8 to 33. The closing IEND holds no
    // data and ends exactly at the file's size, which is why the bound is `<=`.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length =
            std::size_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        chunks.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + length;
    }
    return chunks;
}

struct Metadata {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    Bytes icc;
};

Metadata ReadMetadata(const Bytes& file) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
    image->readMetadata();
    // Copies, so they outlive the exiv2 image they were read from.
    return {image->exifData(), image->xmpData(), image->iptcData(), Copy(*image->iccProfile())};
}

// `Key` must be the key type that goes with `Data`. A missing entry reads as "(none)", distinct
// from an empty value, and two files that both lack it compare equal, which the storage tag test
// relies on.
template <class Data, class Key>
std::string Text(const Data& data, const char* key) {
    const auto it = data.findKey(Key(key));
    return it == data.end() ? "(none)" : it->toString();
}
std::string ExifText(const Metadata& m, const char* key) {
    return Text<Exiv2::ExifData, Exiv2::ExifKey>(m.exif, key);
}
std::string XmpText(const Metadata& m, const char* key) {
    return Text<Exiv2::XmpData, Exiv2::XmpKey>(m.xmp, key);
}
std::string IptcText(const Metadata& m, const char* key) {
    return Text<Exiv2::IptcData, Exiv2::IptcKey>(m.iptc, key);
}

bool JpegSize(const Bytes& jpeg, int& width, int& height) {
    tjhandle tj = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    const bool ok = tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width,
                                        &height, &subsampling, &colourspace) == 0;
    tjDestroy(tj);
    return ok;
}

Bytes MagickProfile(const Image* image, const char* name) {
    const StringInfo* profile = GetImageProfile(image, name);
    if (!profile)
        return {};
    return Bytes(GetStringInfoDatum(profile), GetStringInfoDatum(profile) + GetStringInfoLength(profile));
}

// Each target is decoded by FreeImage and MagickCore before and after CarryMetadata rewrites it in
// place, and its metadata is read by exiv2. What must survive is compared with the camera file;
// what depends on the pixels, such as orientation and size, with the target.
TEST(MetadataCarrier, EveryTargetGetsTheCameraMetadataTrueToItsPixels) {
    const Bytes& source = CameraJpeg();
    const Metadata camera = ReadMetadata(source);
    ASSERT_EQ(ExifText(camera, "Exif.Image.Orientation"), "6");
    ASSERT_FALSE(camera.icc.empty());
    ASSERT_EQ(ExifOrientation(source.data(), source.size()), 6u);

    // Each file is encoded inside the loop, so that a failure falls under its trace. `grey`
    // decides whether the camera's RGB profile may appear, `format` which thumbnail and container
    // checks apply.
    const struct {
        const char* name;
        std::function<Bytes()> encode;
        bool grey;
        FREE_IMAGE_FORMAT format;
    } targets[] = {
        // Past the thumbnail's size, so it is decoded scaled and then averaged down.
        {"JPEG RGB", [] { return test::Encode(Pattern(400, 300).get(), FIF_JPEG, 90); }, false, FIF_JPEG},
        {"JPEG grey portrait",
         [] {
             BitmapPtr grey(FreeImage_ConvertToGreyscale(Pattern(90, 130).get()));
             return test::Encode(grey.get(), FIF_JPEG, 90);
         },
         true, FIF_JPEG},
        {"PNG RGB with an sRGB profile of its own",
         [] {
             BitmapPtr bitmap = Pattern(72, 40);
             AddProfile(bitmap.get(), "sRGB.icc");
             return test::Encode(bitmap.get(), FIF_PNG);
         },
         false, FIF_PNG},
        {"PNG grey 16-bit with a grey profile of its own",
         [] {
             BitmapPtr bitmap = Grey16(50, 70);
             AddProfile(bitmap.get(), "Gray.icc");
             return test::Encode(bitmap.get(), FIF_PNG);
         },
         true, FIF_PNG},
        {"PNG RGBA",
         [] {
             BitmapPtr bitmap(FreeImage_ConvertTo32Bits(Pattern(40, 30).get()));
             // The alpha varies along the row so that a lost or flattened channel shows; the
             // largest value, 39 * 6 = 234, still fits a byte.
             for (int y = 0; y < 30; ++y)
                 for (int x = 0; x < 40; ++x)
                     FreeImage_GetScanLine(bitmap.get(), y)[4 * x + FI_RGBA_ALPHA] = BYTE(x * 6);
             return test::Encode(bitmap.get(), FIF_PNG);
         },
         false, FIF_PNG},
        {"PNG RGB by MagickCore", [] { return MagickEncode("PNG", 36, 52); }, false, FIF_PNG},
        {"TIFF RGB 8-bit", [] { return test::Encode(Pattern(60, 45).get(), FIF_TIFF); }, false, FIF_TIFF},
        {"TIFF RGB 16-bit",
         [] {
             BitmapPtr bitmap(FreeImage_ConvertToType(Pattern(33, 21).get(), FIT_RGB16));
             return test::Encode(bitmap.get(), FIF_TIFF);
         },
         false, FIF_TIFF},
        {"TIFF grey 16-bit with a grey profile of its own",
         [] {
             BitmapPtr bitmap = Grey16(41, 27);
             AddProfile(bitmap.get(), "Gray.icc");
             return test::Encode(bitmap.get(), FIF_TIFF);
         },
         true, FIF_TIFF},
        {"TIFF RGB by MagickCore", [] { return MagickEncode("TIFF", 44, 30); }, false, FIF_TIFF},
    };

    for (const auto& t : targets) {
        SCOPED_TRACE(t.name);
        Bytes target = t.encode();
        ASSERT_FALSE(target.empty());
        BitmapPtr before = Decode(target);
        ImagePtr magickBefore = MagickDecode(target);
        ASSERT_TRUE(before && magickBefore);
        const int width = int(FreeImage_GetWidth(before.get())),
                  height = int(FreeImage_GetHeight(before.get()));

        Problem problem;
        ASSERT_TRUE(CarryMetadata(source.data(), source.size(), target, {}, problem)) << problem.reason;
        ExpectSamePixels(before.get(), Decode(target).get());

        const Metadata m = ReadMetadata(target);
        for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal",
                                "Exif.Photo.ExposureTime", "Exif.Photo.FNumber"})
            EXPECT_EQ(ExifText(m, key), ExifText(camera, key)) << key;
        // The target's pixels count as upright already: a carried-over 6 would make viewers turn
        // them again.
        EXPECT_EQ(ExifText(m, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(ExifText(m, "Exif.Photo.PixelXDimension"), std::to_string(width));
        EXPECT_EQ(ExifText(m, "Exif.Photo.PixelYDimension"), std::to_string(height));
        EXPECT_EQ(XmpText(m, "Xmp.tiff.Orientation"), "1");
        EXPECT_EQ(XmpText(m, "Xmp.exif.PixelXDimension"), std::to_string(width));
        EXPECT_EQ(XmpText(m, "Xmp.exif.PixelYDimension"), std::to_string(height));
        EXPECT_EQ(XmpText(m, "Xmp.dc.creator"), kCreator);
        EXPECT_EQ(IptcText(m, "Iptc.Application2.Caption"), kCaption);
        EXPECT_EQ(ExifOrientation(target.data(), target.size()), 1u);
        // An RGB profile cannot describe grey samples, so a grey target ends up with no profile at
        // all, not even the grey one two of them started with.
        if (t.grey)
            EXPECT_TRUE(m.icc.empty()) << m.icc.size();
        else
            EXPECT_EQ(m.icc, camera.icc);

        const Bytes thumbnail = Copy(Exiv2::ExifThumbC(m.exif).copy());
        if (t.format == FIF_JPEG) {
            int tw = 0, th = 0;
            ASSERT_TRUE(JpegSize(thumbnail, tw, th));
            // The longer side is capped at 160, and a smaller target is not enlarged: 400x300
            // gives 160, while 90x130 keeps 130.
            EXPECT_LE(std::max(tw, th), 160);
            EXPECT_EQ(std::max(tw, th), std::min(160, std::max(width, height)));
            // Cross-multiplied to compare the proportions without division; the tolerance allows
            // the shorter side one pixel of rounding. For 400x300 a 160x120 thumbnail gives 0,
            // 160x121 gives 400 and just passes, 160x122 gives 800 and fails.
            EXPECT_LE(std::abs(tw * height - th * width), std::max(width, height)) << tw << "x" << th;
        } else {
            // Only a JPEG target gets a thumbnail; the tag check makes sure no entry describing
            // one was left behind.
            EXPECT_TRUE(thumbnail.empty());
            EXPECT_EQ(ExifText(m, "Exif.Thumbnail.Compression"), "(none)");
        }
        if (t.format == FIF_PNG) {
            const auto chunks = PngChunks(target);
            // PNG allows one iCCP chunk, so the target's own has to go when the camera's comes in.
            EXPECT_LE(std::count(chunks.begin(), chunks.end(), "iCCP"), 1);
            EXPECT_EQ(chunks.back(), "IEND");
        }

        // MagickCore's own readers find the same pixels, and the blocks where they look for them.
        ImagePtr image = MagickDecode(target);
        ASSERT_TRUE(image);
        EXPECT_EQ(MagickPixels(image.get()), MagickPixels(magickBefore.get()));
        EXPECT_EQ(MagickProfile(image.get(), "icc"), t.grey ? Bytes{} : camera.icc);
        // ImageMagick 6 reads PNG XMP only from its own "Raw profile type xmp"; FreeImage reads the
        // standard iTXt.
        if (t.format != FIF_PNG) {
            EXPECT_NE(MagickProfile(image.get(), "xmp").size(), 0u);
        } else {
            BitmapPtr bitmap = Decode(target);
            FITAG* xmp = nullptr;
            ASSERT_TRUE(FreeImage_GetMetadata(FIMD_XMP, bitmap.get(), "XMLPacket", &xmp) && xmp);
            // The tag's value is bounded by its length, not by a terminating zero.
            const std::string packet(static_cast<const char*>(FreeImage_GetTagValue(xmp)),
                                     FreeImage_GetTagLength(xmp));
            EXPECT_NE(packet.find(kCreator), std::string::npos);
        }
        // TIFF keeps its Exif tags in its own directories rather than in a separate block, so no
        // "exif" profile is asked for there.
        if (t.format != FIF_TIFF) {
            EXPECT_NE(MagickProfile(image.get(), "exif").size(), 0u);
        }
    }
}

// A TIFF holds Exif of any size; a JPEG's must fit one 64 KB segment.
TEST(MetadataCarrier, ExifTooLargeForAJpegGivesUpTheThumbnailThenItself) {
    // Must hold at least as many entries as the largest `tags` below, now 18, since the loop
    // indexes it without a check.
    static constexpr const char* kTextTags[] = {
        "Exif.Image.ImageDescription",    "Exif.Image.Artist",
        "Exif.Image.Copyright",           "Exif.Image.Software",
        "Exif.Image.DocumentName",        "Exif.Image.PageName",
        "Exif.Image.HostComputer",        "Exif.Photo.CameraOwnerName",
        "Exif.Photo.BodySerialNumber",    "Exif.Photo.LensMake",
        "Exif.Photo.LensModel",           "Exif.Photo.LensSerialNumber",
        "Exif.Photo.SpectralSensitivity", "Exif.Photo.RelatedSoundFile",
        "Exif.Photo.SubSecTime",          "Exif.Photo.SubSecTimeOriginal",
        "Exif.Photo.SubSecTimeDigitized", "Exif.Image.ImageID",
    };
    const Bytes thumbnail = test::Encode(Pattern(kThumbWidth, kThumbHeight).get(), FIF_JPEG, 90);
    // A segment holds 65533 bytes after its length field. 16 tags of 3875 bytes make 62000, which
    // fits alone but leaves too little room for a thumbnail; 18 of 3990 make 71820, too much even
    // alone. `exif` and `thumbnail` say what the target must end up with.
    const struct {
        const char* name;
        std::size_t tags, tagSize;
        bool exif, thumbnail;
    } cases[] = {
        {"small", 3, 1000, true, true},
        {"one tag past 64 KB, left out by exiv2", 1, 70000, true, true},
        {"fits without the thumbnail", 16, 3875, true, false},
        {"fits in no way", 18, 3990, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source =
            EditMetadata(test::Encode(Pattern(30, 20).get(), FIF_TIFF), [&](Exiv2::Image& image) {
                Exiv2::ExifData exif;
                exif["Exif.Image.Make"] = test::kExifMake;
                for (std::size_t i = 0; i < c.tags; ++i)
                    exif[kTextTags[i]] = std::string(c.tagSize, char('a' + i));
                Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), long(thumbnail.size()));
                image.setExifData(exif);
                Exiv2::XmpData xmp;
                xmp["Xmp.dc.creator"] = kCreator;
                image.setXmpData(xmp);
            });
        Bytes target = test::Encode(Pattern(400, 300).get(), FIF_JPEG, 90);
        Problem problem;
        ASSERT_TRUE(CarryMetadata(source.data(), source.size(), target, {}, problem)) << problem.reason;
        const Metadata m = ReadMetadata(target);
        EXPECT_EQ(ExifText(m, "Exif.Image.Make"), c.exif ? test::kExifMake : "(none)");
        EXPECT_EQ(Exiv2::ExifThumbC(m.exif).copy().size_ > 0, c.thumbnail);
        // XMP has a segment of its own, so it survives however large the Exif is.
        EXPECT_EQ(XmpText(m, "Xmp.dc.creator"), kCreator);
        ExpectSamePixels(Decode(test::Encode(Pattern(400, 300).get(), FIF_JPEG, 90)).get(),
                         Decode(target).get());
    }
}

// A TIFF's IFD0 describes its strips and samples: none of that may reach another file, nor
// replace a TIFF target's own.
TEST(MetadataCarrier, StorageTagsOfATiffSourceStayBehind) {
    const Bytes source = EditMetadata(test::Encode(Grey16(30, 20).get(), FIF_TIFF), [](Exiv2::Image& image) {
        // Starts from the tags exiv2 found in the file, so the storage tags stay in the source
        // beside the two set here.
        Exiv2::ExifData exif = image.exifData();
        exif["Exif.Image.Make"] = test::kExifMake;
        exif["Exif.Image.Orientation"] = std::uint16_t(8);
        image.setExifData(exif);
    });
    // Without this the test could pass for nothing: the source has to expose storage tags for the
    // carrier to hold back.
    ASSERT_EQ(ExifText(ReadMetadata(source), "Exif.Image.BitsPerSample"), "16");
    const char* storage[] = {
        "Exif.Image.ImageWidth",   "Exif.Image.ImageLength",     "Exif.Image.BitsPerSample",
        "Exif.Image.Compression",  "Exif.Image.StripOffsets",    "Exif.Image.StripByteCounts",
        "Exif.Image.RowsPerStrip", "Exif.Image.SamplesPerPixel", "Exif.Image.PhotometricInterpretation"};
    for (FREE_IMAGE_FORMAT format : {FIF_JPEG, FIF_PNG, FIF_TIFF}) {
        SCOPED_TRACE(format);
        Bytes target = test::Encode(Pattern(50, 40).get(), format);
        // Read before the call, as the expected values. A tag the target lacks must still read
        // "(none)" afterwards; the TIFF is 50x40 in 8-bit RGB against the source's 30x20 in 16-bit
        // grey, so a size or depth taken from the source would differ.
        const Metadata own = ReadMetadata(target);
        BitmapPtr before = Decode(target);
        Problem problem;
        ASSERT_TRUE(CarryMetadata(source.data(), source.size(), target, {}, problem)) << problem.reason;
        ExpectSamePixels(before.get(), Decode(target).get());
        const Metadata m = ReadMetadata(target);
        EXPECT_EQ(ExifText(m, "Exif.Image.Make"), test::kExifMake);
        EXPECT_EQ(ExifText(m, "Exif.Image.Orientation"), "1");
        for (const char* key : storage) {
            if (format == FIF_TIFF && std::strcmp(key, "Exif.Image.StripOffsets") == 0)
                continue; // the strips move when exiv2 rewrites the file
            EXPECT_EQ(ExifText(m, key), ExifText(own, key)) << key;
        }
    }
}

TEST(MetadataCarrier, LosslessTurnTurnsTheCameraThumbnail) {
    const Bytes& source = CameraJpeg();
    // Sizes and corner follow from a 48x32 thumbnail with red on the left. Turn::Left brings the
    // right side to the top, so 32x48 with blue in the corner; Half swaps the sides and keeps the
    // size; Transpose sends the left column to the top row, so red stays.
    const struct {
        Turn turn;
        int width, height;
        Rgb topLeft;
    } cases[] = {
        {Turn::None, kThumbWidth, kThumbHeight, {255, 0, 0}},
        {Turn::Right, kThumbHeight, kThumbWidth, {255, 0, 0}}, // the left side comes to the top
        {Turn::Left, kThumbHeight, kThumbWidth, {0, 0, 255}},
        {Turn::Half, kThumbWidth, kThumbHeight, {0, 0, 255}},
        {Turn::Transpose, kThumbHeight, kThumbWidth, {255, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.turn));
        // The stored pixels turned upright: what the lossless save writes.
        Bytes target = test::Encode(test::RedTopBlueBottom(kStoredHeight, kStoredWidth).get(), FIF_JPEG, 90);
        Problem problem;
        // The target is already turned; the option says how the camera's thumbnail has to follow.
        ASSERT_TRUE(CarryMetadata(source.data(), source.size(), target, CarryOptions{c.turn}, problem))
            << problem.reason;
        const Bytes thumbnail = Copy(Exiv2::ExifThumbC(ReadMetadata(target).exif).copy());
        BitmapPtr decoded = Decode(thumbnail);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(int(FreeImage_GetWidth(decoded.get())), c.width);
        EXPECT_EQ(int(FreeImage_GetHeight(decoded.get())), c.height);
        // Two pixels in from the edges, well inside the first 8x8 block; the margin of 40 below
        // absorbs JPEG loss.
        const Rgb corner = test::BitmapPixel(decoded.get(), 2, 2);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(corner[i], c.topLeft[i], 40);
    }
}

// Having nothing to carry counts as success, and the target has to stay identical byte for byte,
// not merely keep its pixels.
TEST(MetadataCarrier, SourceWithoutMetadataLeavesTheTargetAsItWas) {
    const Bytes plain = test::Encode(Pattern(32, 32).get(), FIF_PNG);
    const Bytes bare = test::Encode(Pattern(40, 20).get(), FIF_JPEG);
    for (const Bytes* source : {&plain, &bare}) {
        Bytes target = test::Encode(Pattern(20, 10).get(), FIF_TIFF);
        const Bytes before = target;
        Problem problem;
        EXPECT_TRUE(CarryMetadata(source->data(), source->size(), target, {}, problem));
        EXPECT_EQ(target, before);
    }
}

// Hostile bytes on either side: no crash, a clear answer, and a target left whole.
TEST(MetadataCarrier, DamagedSourcesAndTargetsNeverCrash) {
    test::HangGuard guard(120);
    const Bytes& camera = CameraJpeg();
    const Bytes goodTarget = test::Encode(Pattern(24, 16).get(), FIF_PNG);
    std::mt19937 random(20240611);
    Bytes noise(4096);
    for (auto& b : noise)
        b = std::uint8_t(random());

    // The first two ask for an untouched target and fix the result as true or false. Whole leaves
    // the result open, since a cut file may still yield something; it asks that the result agree
    // with the Problem and that a failure leave the target alone.
    enum class Expect { UnchangedTrue, UnchangedFalse, Whole };
    // A source that cannot be read counts as one without metadata and gives true; a target that
    // cannot take metadata gives false.
    const struct {
        const char* name;
        Bytes source, target;
        Expect expect;
    } cases[] = {
        {"empty source", {}, goodTarget, Expect::UnchangedTrue},
        {"noise source", noise, goodTarget, Expect::UnchangedTrue},
        {"a JPEG's first bytes as source", Bytes(camera.begin(), camera.begin() + 3), goodTarget,
         Expect::UnchangedTrue},
        {"source cut inside its Exif", Bytes(camera.begin(), camera.begin() + 200), goodTarget,
         Expect::Whole},
        {"empty target", camera, {}, Expect::UnchangedFalse},
        {"noise target", camera, noise, Expect::UnchangedFalse},
        {"BMP target", camera, test::Encode(Pattern(8, 8).get(), FIF_BMP), Expect::UnchangedFalse},
        {"PNG signature only", camera, Bytes(goodTarget.begin(), goodTarget.begin() + 8),
         Expect::UnchangedFalse},
        {"target cut in half", camera,
         Bytes(goodTarget.begin(), goodTarget.begin() + long(goodTarget.size() / 2)), Expect::Whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes target = c.target;
        Problem problem;
        const bool carried = CarryMetadata(c.source.data(), c.source.size(), target, {}, problem);
        if (c.expect == Expect::Whole) {
            EXPECT_EQ(carried, !problem.Failed());
            if (!carried) {
                EXPECT_EQ(target, c.target);
            }
            continue;
        }
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(carried, c.expect == Expect::UnchangedTrue);
        if (!carried) {
            EXPECT_EQ(problem.kind, ProblemKind::CannotSave);
            EXPECT_FALSE(problem.reason.empty());
        }
    }

    // Bytes flipped anywhere in either file.
    const Bytes jpegTarget = test::Encode(Pattern(40, 24).get(), FIF_JPEG);
    const Bytes tiffTarget = test::Encode(Pattern(12, 10).get(), FIF_TIFF);
    // `round % 3` picks the target's format, the parity which side is damaged and `round % 8` how
    // many bytes are written. Round 4 writes five into the JPEG target; round 5 writes six into
    // the source, with a TIFF target.
    for (int round = 0; round < 300; ++round) {
        Bytes source = camera;
        Bytes target = round % 3 == 0 ? goodTarget : round % 3 == 1 ? jpegTarget : tiffTarget;
        Bytes& victim = round % 2 ? source : target;
        // Kept to the first 1200 bytes, so the hits gather near the file headers; `min` keeps the
        // index inside a shorter file.
        for (int flips = 0; flips < 1 + round % 8; ++flips)
            victim[random() % std::min<std::size_t>(victim.size(), 1200)] = std::uint8_t(random());
        const Bytes original = target;
        Problem problem;
        // Success says nothing about the contents, as damage may go unnoticed, so only a failure
        // is checked further.
        if (!CarryMetadata(source.data(), source.size(), target, CarryOptions{Turn::Right}, problem)) {
            EXPECT_EQ(target, original) << "round " << round;
        }
        ExifOrientation(source.data(), source.size());
    }
}

// 0 stands for no usable orientation, whether Exif is missing, unreadable or out of range. 9 and
// 65535 lie above the range and 0 below it, while each value from 1 to 8 must come back as itself.
TEST(MetadataCarrier, ExifOrientationReadsOneToEightAndNothingElse) {
    const Bytes plain = test::Encode(Pattern(16, 16).get(), FIF_JPEG);
    const auto withOrientation = [&](std::uint16_t value) {
        return EditMetadata(plain, [value](Exiv2::Image& image) {
            Exiv2::ExifData exif;
            exif["Exif.Image.Make"] = test::kExifMake;
            exif["Exif.Image.Orientation"] = value;
            image.setExifData(exif);
        });
    };
    Bytes textOrientation = EditMetadata(plain, [](Exiv2::Image& image) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = "six";
        image.setExifData(exif);
    });
    struct Case {
        std::string name;
        Bytes file;
        unsigned expected;
    };
    std::vector<Case> cases = {
        {"no Exif", plain, 0},           {"empty", {}, 0},
        {"noise", Bytes(300, 0xA5), 0},  {"0", withOrientation(0), 0},
        {"9", withOrientation(9), 0},    {"65535", withOrientation(65535), 0},
        {"as text", textOrientation, 0},
    };
    for (unsigned o = 1; o <= 8; ++o)
        cases.push_back({std::to_string(o), withOrientation(std::uint16_t(o)), o});
    const Bytes six = withOrientation(6);
    cases.push_back({"cut inside the Exif", Bytes(six.begin(), six.begin() + 40), 0});
    for (const auto& c : cases)
        EXPECT_EQ(ExifOrientation(c.file.data(), c.file.size()), c.expected) << c.name;
}

} // namespace
} // namespace lumora
