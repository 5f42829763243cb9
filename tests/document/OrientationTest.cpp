// Camera photos carry an Exif orientation: the display bitmap and the working image must both come
// out upright, or the first edit would turn the photo on screen.
#include "TestSupport.h"
#include "document/CLumoraDoc.h"
#include "decoding/WorkingImage.h"

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::test;

namespace {

// An APP1 segment holding only the orientation tag, put right after the JPEG's SOI marker.
std::vector<std::uint8_t> WithOrientation(const std::vector<std::uint8_t>& jpeg, std::uint16_t orientation) {
    const std::vector<std::uint8_t> exif = {
        'E',
        'x',
        'i',
        'f',
        0,
        0, // Exif header
        'I',
        'I',
        42,
        0,
        8,
        0,
        0,
        0, // little-endian TIFF, first IFD at 8
        1,
        0, // one entry
        0x12,
        0x01,
        3,
        0,
        1,
        0,
        0,
        0, // Orientation, SHORT, count 1
        static_cast<std::uint8_t>(orientation),
        0,
        0,
        0,
        0,
        0,
        0,
        0, // no next IFD
    };
    const std::size_t length = exif.size() + 2;
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (std::uint8_t b :
         {std::uint8_t(0xFF), std::uint8_t(0xE1), std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)})
        out.push_back(b);
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace

TEST(Orientation, DisplayBitmapAndWorkingImageAgreeAndStandUpright) {
    TempDir dir;
    // 60 x 40 as stored: red on the left third, blue elsewhere.
    BitmapPtr stored = MakeBitmap(60, 40, [](int x, int) {
        return x < 20 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
    });
    SaveFile(stored.get(), FIF_JPEG, dir / "plain.jpg", JPEG_QUALITYSUPERB);
    struct Case {
        std::uint16_t orientation;
        int width, height;
        int redX, redY; // a point that must be red once upright
    };
    const Case cases[] = {
        {1, 60, 40, 5, 20},  // as stored
        {6, 40, 60, 20, 5},  // held turned right: the left edge goes to the top
        {8, 40, 60, 20, 54}, // held turned left: the left edge goes to the bottom
        {3, 60, 40, 54, 20}, // upside down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string path = dir / ("o" + std::to_string(c.orientation) + ".jpg");
        WriteBytes(path, WithOrientation(ReadBytes(dir / "plain.jpg"), c.orientation));
        ScopedChdir here(dir.path());
        CLumoraDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path));
        ASSERT_NE(doc.Bitmap(), nullptr);
        EXPECT_EQ(FreeImage_GetWidth(doc.Bitmap()), unsigned(c.width));
        EXPECT_EQ(FreeImage_GetHeight(doc.Bitmap()), unsigned(c.height));
        ASSERT_TRUE(doc.PrepareImages());
        EXPECT_EQ(doc.WorkingImage()->columns, std::size_t(c.width));
        EXPECT_EQ(doc.WorkingImage()->rows, std::size_t(c.height));
        EXPECT_GT(BitmapPixel(doc.Bitmap(), c.redX, c.redY)[0], 200);
        EXPECT_GT(ImagePixel(doc.WorkingImage(), c.redX, c.redY)[0], 200);
    }
}
