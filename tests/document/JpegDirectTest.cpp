// A JPEG in colour, upright as stored, is decoded by libjpeg-turbo straight into the memory that
// carries it out of the reader. What arrives must be exactly what FreeImage's own (accurate) decode
// gives: the same pixels, profile and metadata, for every way a JPEG is stored; and what that path
// does not take (grey, CMYK, a turn to make, damage) must still open as before. Its pixels are
// also MagickCore's decode, so the working image is made from them: it must be the very image
// MagickCore reads, whichever way it was made.
#include "DocFixture.h"
#include "TestSupport.h"
#include "colour/BitmapProfile.h"
#include "decoding/JpegDirect.h"
#include "decoding/MappedFile.h"
#include "decoding/PhotoDecoder.h"
#include "decoding/WorkingImage.h"
#include "document/CLumoraDoc.h"
#include "imaging/ExceptionScope.h"
#include "imaging/PhotoFile.h"
#include "reading/PhotoReader.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumora {
namespace {

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

std::string Tags(FIBITMAP* bitmap, FREE_IMAGE_MDMODEL model) {
    std::string all;
    FITAG* tag = nullptr;
    FIMETADATA* walk = FreeImage_FindFirstMetadata(model, bitmap, &tag);
    if (!walk)
        return all;
    do
        all += std::string(FreeImage_GetTagKey(tag)) + "=" + FreeImage_TagToString(model, tag) + ";";
    while (FreeImage_FindNextMetadata(walk, &tag));
    FreeImage_FindCloseMetadata(walk);
    return all;
}

// Pixels of two images of one size that differ in red, green or blue; -1 when the sizes differ.
long DifferingPixels(const Image* a, const Image* b) {
    if (a->columns != b->columns || a->rows != b->rows)
        return -1;
    ExceptionScope error;
    long differing = 0;
    for (std::size_t y = 0; y < a->rows; ++y) {
        const PixelPacket* p = GetVirtualPixels(a, 0, ssize_t(y), a->columns, 1, error.get());
        const PixelPacket* q = GetVirtualPixels(b, 0, ssize_t(y), b->columns, 1, error.get());
        if (!p || !q)
            return -1;
        for (std::size_t x = 0; x < a->columns; ++x)
            differing += p[x].red != q[x].red || p[x].green != q[x].green || p[x].blue != q[x].blue;
    }
    return differing;
}

using JpegDirectTest = test::DocFixture;

TEST_F(JpegDirectTest, WhatTheReaderSendsIsFreeImagesOwnDecode) {
    // Texture with colour edges, so that every chroma sampling and the DCT show in the pixels.
    BitmapPtr texture = test::MakeBitmap(333, 197, [](int x, int y) {
        return test::Rgb{(x * 7 + y * 3) % 256, (x ^ y) & 255, x % 17 < 8 ? 240 : 30};
    });
    test::SaveFile(texture.get(), FIF_PNG, dir / "texture.png");
    const std::string png = dir / "texture.png";
    const std::string icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    const struct {
        const char* name;
        std::string options;
        bool direct;         // decoded straight into place; the others the usual way
        int orientation = 0;    // an Exif orientation written after
        bool thumbnail = false; // and an Exif thumbnail
    } cases[] = {
        {"4:2:0", "-quality 85 -sampling-factor 2x2", true},
        {"4:2:2", "-quality 90 -sampling-factor 2x1", true},
        {"4:4:4", "-quality 95 -sampling-factor 1x1", true},
        {"4:4:0", "-quality 90 -sampling-factor 1x2", true},
        {"progressive", "-quality 88 -interlace JPEG", true},
        {"restart markers", "-quality 80 -define jpeg:restart-interval=2", true},
        {"Adobe RGB profile", "-quality 92 -profile " + icc, true},
        {"300 dpi", "-quality 90 -units PixelsPerInch -density 300", true},
        {"Exif, upright as stored", "-quality 90", true, 1},
        {"Exif, turned a quarter", "-quality 90", false, 6},
        {"Exif with a thumbnail", "-quality 90", true, 1, true},
        {"grey", "-quality 90 -colorspace Gray", false},
        {"CMYK", "-quality 90 -colorspace CMYK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = dir / (std::string(c.name) + ".jpg");
        ASSERT_TRUE(Shell("convert '" + png + "' " + c.options + " '" + jpeg + "'"));
        if (c.orientation) {
            auto image = Exiv2::ImageFactory::open(jpeg);
            Exiv2::ExifData exif;
            exif["Exif.Image.Make"] = "Lumora";
            exif["Exif.Image.Orientation"] = std::uint16_t(c.orientation);
            if (c.thumbnail) {
                const std::string small = dir / "thumbnail.jpg";
                ASSERT_TRUE(Shell("convert '" + png + "' -resize 80x48 -quality 70 '" + small + "'"));
                Exiv2::ExifThumb(exif).setJpegThumbnail(small);
            }
            image->setExifData(exif);
            image->writeMetadata();
        }
        {
            FilePtr stream(std::fopen(jpeg.c_str(), "rb"));
            const MappedFile bytes(stream.get());
            EXPECT_EQ(DescribeJpegForDirectDecode(stream.get(), bytes.Data(), bytes.Size()).bitmap != nullptr,
                      c.direct);
        }
        const DecodeResult expected = DecodePhoto(jpeg); // the usual decode, in this process
        ASSERT_TRUE(expected.ok());
        ASSERT_TRUE(doc.OnOpenDocument(jpeg));
        FIBITMAP* a = expected->bitmap.get();
        FIBITMAP* b = doc.Bitmap();
        ASSERT_EQ(FreeImage_GetWidth(b), FreeImage_GetWidth(a));
        ASSERT_EQ(FreeImage_GetHeight(b), FreeImage_GetHeight(a));
        ASSERT_EQ(FreeImage_GetBPP(b), FreeImage_GetBPP(a));
        const unsigned rowBytes = FreeImage_GetLine(a);
        int differing = 0;
        for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
            differing += std::memcmp(FreeImage_GetScanLine(a, int(y)), FreeImage_GetScanLine(b, int(y)), rowBytes) != 0;
        EXPECT_EQ(differing, 0) << "rows that differ";
        const ProfileBytes pa = ProfileOf(a), pb = ProfileOf(b);
        EXPECT_TRUE(std::equal(pa.begin(), pa.end(), pb.begin(), pb.end())) << "the colour profile";
        for (const FREE_IMAGE_MDMODEL model : {FIMD_EXIF_MAIN, FIMD_EXIF_EXIF, FIMD_XMP, FIMD_COMMENTS})
            EXPECT_EQ(Tags(b, model), Tags(a, model)) << "metadata model " << int(model);
        EXPECT_EQ(doc.SourceEncoding().quality, expected->jpeg.quality);
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(b), FreeImage_GetDotsPerMeterX(a));
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(b), FreeImage_GetDotsPerMeterY(a));
        EXPECT_EQ(FreeImage_GetThumbnail(b) != nullptr, FreeImage_GetThumbnail(a) != nullptr);

        Problem opened;
        const DecodeResult shown = ReadDisplayBitmap(OpenPhotoFile(jpeg, opened), jpeg);
        EXPECT_EQ(shown.ok() && shown->asWorkingImage, c.direct)
            << "the working image is made of the pixels shown";
        ASSERT_TRUE(doc.PrepareImages());
        const ReadImageResult read = ReadWorkingImage(jpeg); // MagickCore's own, in this process
        ASSERT_TRUE(read.ok() && read->image != nullptr);
        EXPECT_EQ(DifferingPixels(doc.WorkingImage(), read->image.get()), 0) << "the working image";
    }
    EXPECT_TRUE(sink.messages.empty());
}

// Damage the direct decode hears of (a warning is enough) goes the usual way, which shows what
// can be shown, as before.
TEST_F(JpegDirectTest, ADamagedJpegOpensAsItDidBefore) {
    BitmapPtr texture = test::MakeBitmap(640, 480, [](int x, int y) { return test::Rgb{x % 256, y % 256, (x + y) % 256}; });
    test::SaveFile(texture.get(), FIF_JPEG, dir / "whole.jpg", 90);
    std::string bytes;
    {
        std::ifstream in(dir / "whole.jpg", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 4000u);
    bytes[bytes.size() * 2 / 3] ^= 0x5A; // a flip in the scan
    bytes.resize(bytes.size() - 500);    // and the end cut off
    std::ofstream(dir / "damaged.jpg", std::ios::binary) << bytes;
    const DecodeResult expected = DecodePhoto(dir / "damaged.jpg");
    const bool opened = doc.OnOpenDocument(dir / "damaged.jpg");
    ASSERT_EQ(opened, expected.ok());
    if (!opened)
        return;
    FIBITMAP* a = expected->bitmap.get();
    FIBITMAP* b = doc.Bitmap();
    ASSERT_EQ(FreeImage_GetHeight(b), FreeImage_GetHeight(a));
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
        ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(a, int(y)), FreeImage_GetScanLine(b, int(y)), FreeImage_GetLine(a)), 0)
            << "row " << y;
}

} // namespace
} // namespace lumora
