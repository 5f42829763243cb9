// Camera raw files (DNGs written here, as a camera lays them out) open through the document: the
// camera's preview first, then LibRaw's demosaic at 16 bits, upright, pixel for pixel what LibRaw
// itself makes of the file; they edit, undo and save with the camera's metadata.
#include "DocFixture.h"
#include "DngWriter.h"
#include "TestSupport.h"
#include "imaging/PhotoEdits.h"
#include "decoding/PhotoDecoder.h"
#include "reading/PhotoReader.h"

#include <optional>
#include <FreeImage.h>
#include "decoding/LibRaw.h"
#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace lumora {
namespace {

using corpus::DngLayout;
using namespace std::chrono_literals;

// LibRaw's own decode of the file with the settings a raw is shown with: 16-bit sRGB rows, top first.
struct Reference {
    int width = 0, height = 0;
    std::vector<std::uint16_t> rgb;
};

Reference DecodeWithLibRaw(const std::string& path) {
    auto raw = std::make_unique<LibRaw>();
    Reference r;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_color = 1;
    raw->imgdata.params.output_bps = 16;
    raw->imgdata.params.gamm[0] = 1 / 2.4;
    raw->imgdata.params.gamm[1] = 12.92;
    int code = 0;
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
        raw->dcraw_process() != LIBRAW_SUCCESS)
        return r;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&code);
    if (!image)
        return r;
    r.width = image->width, r.height = image->height;
    const auto* from = reinterpret_cast<const std::uint16_t*>(image->data);
    r.rgb.assign(from, from + std::size_t(r.width) * std::size_t(r.height) * 3);
    LibRaw::dcraw_clear_mem(image);
    return r;
}

// The shown bitmap's row y from the top.
const FIRGB16* ShownRow(FIBITMAP* b, unsigned y) {
    return reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(b, int(FreeImage_GetHeight(b) - 1 - y)));
}

std::string ExifValue(const std::string& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? "" : found->toString();
}

class CameraRawTest : public test::DocFixture {};

// Every orientation the raw's flag can say, each kind of preview, and none: the photo is LibRaw's
// demosaic, upright; it edits, undoes and saves, the camera named in the saved file's Exif.
TEST_F(CameraRawTest, ARawOpensAsLibRawDemosaicsItUprightAndEdits) {
    const struct Case {
        const char* name;
        unsigned orientation;
        DngLayout::Preview preview;
    } cases[] = {
        {"plain.dng", 1, DngLayout::Preview::Jpeg},      {"held-right.dng", 6, DngLayout::Preview::Rgb},
        {"held-left.dng", 8, DngLayout::Preview::None},  {"upside-down.dng", 3, DngLayout::Preview::Jpeg},
        {"mirrored.dng", 2, DngLayout::Preview::Jpeg},   {"transposed.dng", 5, DngLayout::Preview::Rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngLayout layout;
        layout.width = 300, layout.height = 200, layout.orientation = c.orientation, layout.preview = c.preview;
        const std::string path = dir / c.name;
        test::WriteBytes(path, corpus::MakeDng(layout));
        ASSERT_TRUE(doc.OnOpenDocument(path)) << (sink.messages.empty() ? "" : sink.messages.back().text);
        FIBITMAP* shown = doc.Bitmap();
        const bool sideways = c.orientation >= 5;
        ASSERT_EQ(FreeImage_GetImageType(shown), FIT_RGB16);
        ASSERT_EQ(FreeImage_GetWidth(shown), sideways ? 200u : 300u);
        ASSERT_EQ(FreeImage_GetHeight(shown), sideways ? 300u : 200u);
        const Reference reference = DecodeWithLibRaw(path);
        ASSERT_EQ(reference.width, int(FreeImage_GetWidth(shown)));
        ASSERT_EQ(reference.height, int(FreeImage_GetHeight(shown)));
        for (unsigned y = 0; y < FreeImage_GetHeight(shown); ++y) {
            const FIRGB16* row = ShownRow(shown, y);
            for (unsigned x = 0; x < FreeImage_GetWidth(shown); ++x) {
                const std::uint16_t* want = &reference.rgb[(std::size_t(y) * reference.width + x) * 3];
                if (row[x].red != want[0] || row[x].green != want[1] || row[x].blue != want[2])
                    FAIL() << "differs from LibRaw's own decode at " << x << "," << y;
            }
        }
        // The scene's red grows to the right and its green downwards, as held: the flag was applied
        // once. Upright, the stored left edge is at the bottom (6), the top (8), or stays left.
        const unsigned w = FreeImage_GetWidth(shown), h = FreeImage_GetHeight(shown);
        const auto red = [&](unsigned x, unsigned y) { return int(ShownRow(shown, y)[x].red); };
        const struct {
            unsigned orientation;
            bool redRight, redDown, redLeft, redUp;
        } ways[] = {{1, true, false, false, false}, {2, false, false, true, false}, {3, false, false, true, false},
                    {5, false, true, false, false}, {6, false, true, false, false}, {8, false, false, false, true}};
        for (const auto& way : ways)
            if (way.orientation == c.orientation) {
                EXPECT_EQ(red(w - 3, h / 4) > red(2, h / 4) + 4000, way.redRight);
                EXPECT_EQ(red(2, h / 4) > red(w - 3, h / 4) + 4000, way.redLeft);
                EXPECT_EQ(red(w / 5, h - 3) > red(w / 5, 2) + 4000, way.redDown);
                EXPECT_EQ(red(w / 5, 2) > red(w / 5, h - 3) + 4000, way.redUp);
            }

        // (The screen's copy of an edit may be 8 bits a channel.)
        const auto redAt = [](FIBITMAP* b, unsigned x, unsigned y) {
            BitmapPtr eight(FreeImage_ConvertTo24Bits(b));
            return int(FreeImage_GetScanLine(eight.get(), int(FreeImage_GetHeight(b) - 1 - y))[3 * x + FI_RGBA_RED]);
        };
        const int before = redAt(shown, 10, 10);
        ASSERT_TRUE(doc.ApplyEdit(*FindPhotoEdit(CommandId::Negative)));
        EXPECT_NEAR(redAt(doc.Bitmap(), 10, 10), 255 - before, 1);
        ASSERT_TRUE(doc.RestoreBaseline());
        ASSERT_TRUE(doc.ApplyEdit(*FindPhotoEdit(CommandId::RotateRight)));
        ASSERT_TRUE(doc.SavePhoto("saved.jpg", dir / "saved.jpg"));
        EXPECT_EQ(ExifValue(dir / "saved.jpg", "Exif.Image.Make"), "Lumora");
        EXPECT_EQ(ExifValue(dir / "saved.jpg", "Exif.Image.Model"), "Test Camera");
        const std::string orientation = ExifValue(dir / "saved.jpg", "Exif.Image.Orientation");
        EXPECT_TRUE(orientation.empty() || orientation == "1") << orientation;
        ASSERT_TRUE(doc.SavePhoto("saved.png", dir / "saved.png"));
        BitmapPtr png(FreeImage_Load(FIF_PNG, (dir / "saved.png").c_str()));
        ASSERT_TRUE(png);
        EXPECT_EQ(FreeImage_GetImageType(png.get()), FIT_RGB16) << "the raw's depth is kept";
        EXPECT_EQ(FreeImage_GetWidth(png.get()), h);
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// The camera's preview is on screen before the demosaic ends: upright, with the photo's own size;
// a raw whose preview is missing or too small goes straight to the demosaic.
TEST_F(CameraRawTest, TheCamerasPreviewIsTheFirstLook) {
    const struct Case {
        const char* name;
        unsigned orientation;
        DngLayout::Preview preview;
        unsigned previewWidth; // 0: a quarter
        bool look;
    } cases[] = {
        {"jpeg-preview.dng", 1, DngLayout::Preview::Jpeg, 0, true},
        {"held-right.dng", 6, DngLayout::Preview::Jpeg, 0, true},
        {"rgb-preview.dng", 8, DngLayout::Preview::Rgb, 0, true},
        {"no-preview.dng", 1, DngLayout::Preview::None, 0, false},
        {"tiny-preview.dng", 1, DngLayout::Preview::Jpeg, 96, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngLayout layout;
        layout.width = 3000, layout.height = 2000, layout.orientation = c.orientation, layout.preview = c.preview;
        layout.previewWidth = c.previewWidth;
        layout.previewHeight = c.previewWidth * 2 / 3;
        layout.markedPreview = true; // magenta: only the preview is
        const std::string path = dir / c.name;
        test::WriteBytes(path, corpus::MakeDng(layout));
        struct Seen {
            unsigned previewW, previewH, fullW, fullH;
            int red, green, blue;
            bool photoReady;
        };
        std::vector<Seen> looks;
        std::optional<FirstLookWatch> watch;
        watch.emplace(doc, 600u, [&] {
            if (!doc.Preview())
                return;
            FIBITMAP* look = doc.Preview();
            const BYTE* centre = FreeImage_GetScanLine(look, int(FreeImage_GetHeight(look) / 2)) +
                                 FreeImage_GetWidth(look) / 2 * 3;
            looks.push_back({FreeImage_GetWidth(look), FreeImage_GetHeight(look), doc.PreviewWidth(),
                             doc.PreviewHeight(), centre[FI_RGBA_RED], centre[FI_RGBA_GREEN], centre[FI_RGBA_BLUE],
                             doc.Bitmap() != nullptr && FreeImage_GetWidth(doc.Bitmap()) >= 2000});
        });
        WarmUpReader();
        ASSERT_TRUE(doc.OnOpenDocument(path)) << (sink.messages.empty() ? "" : sink.messages.back().text);
        watch.reset();
        const bool sideways = c.orientation >= 5;
        const unsigned w = sideways ? 2000 : 3000, h = sideways ? 3000 : 2000;
        EXPECT_EQ(FreeImage_GetWidth(doc.Bitmap()), w);
        EXPECT_EQ(FreeImage_GetHeight(doc.Bitmap()), h);
        if (!c.look) {
            EXPECT_TRUE(looks.empty());
            continue;
        }
        // The preview is a small JPEG or RGB strip read from the file; the demosaic of six million
        // pixels takes hundreds of times as long.
        ASSERT_EQ(looks.size(), 1u);
        EXPECT_EQ(looks[0].fullW, w);
        EXPECT_EQ(looks[0].fullH, h);
        EXPECT_EQ(looks[0].previewW, w / 4);
        EXPECT_EQ(looks[0].previewH, h / 4);
        EXPECT_NEAR(looks[0].red, 255, 3);
        EXPECT_NEAR(looks[0].green, 0, 3);
        EXPECT_NEAR(looks[0].blue, 255, 3);
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// The preview is turned the way the photo is: the same scene in both, the same way up.
TEST_F(CameraRawTest, ThePreviewIsTurnedAsThePhotoIs) {
    for (unsigned orientation : {1u, 3u, 5u, 6u, 8u}) {
        SCOPED_TRACE(orientation);
        DngLayout layout;
        layout.width = 600, layout.height = 400, layout.orientation = orientation;
        const std::string path = dir / "scene.dng";
        test::WriteBytes(path, corpus::MakeDng(layout));
        DecodeResult photo = DecodePhoto(path);
        ASSERT_TRUE(photo.ok()) << photo.problem().reason;
        Problem why;
        DecodeResult preview = DecodePreview(OpenPhotoFile(path, why), 100);
        ASSERT_TRUE(preview.ok()) << preview.problem().reason;
        FIBITMAP* quick = preview->bitmap.get();
        EXPECT_EQ(preview->width, FreeImage_GetWidth(photo->bitmap.get()));
        EXPECT_EQ(preview->height, FreeImage_GetHeight(photo->bitmap.get()));
        ASSERT_EQ(FreeImage_GetWidth(quick) * FreeImage_GetHeight(photo->bitmap.get()),
                  FreeImage_GetHeight(quick) * FreeImage_GetWidth(photo->bitmap.get()));
        // Each quarter's mean red and green, in the preview and in the photo, rank the same way.
        const auto quarters = [](FIBITMAP* b) {
            BitmapPtr small(FreeImage_Rescale(b, 2, 2, FILTER_BOX));
            BitmapPtr eight(FreeImage_ConvertTo24Bits(small.get()));
            std::vector<int> v;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                    const BYTE* p = FreeImage_GetScanLine(eight.get(), y) + 3 * x;
                    v.push_back(p[FI_RGBA_RED]);
                    v.push_back(p[FI_RGBA_GREEN]);
                }
            return v;
        };
        const std::vector<int> a = quarters(quick), b = quarters(photo->bitmap.get());
        for (int i = 0; i < 8; i += 2)
            for (int j = i + 2; j < 8; j += 2) {
                if (std::abs(b[i] - b[j]) > 20) {
                    EXPECT_EQ(a[i] > a[j], b[i] > b[j]) << "red of quarters " << i / 2 << " and " << j / 2;
                }
                if (std::abs(b[i + 1] - b[j + 1]) > 20) {
                    EXPECT_EQ(a[i + 1] > a[j + 1], b[i + 1] > b[j + 1]) << "green of quarters " << i / 2 << " and " << j / 2;
                }
            }
    }
}

// A raw whose header claims more pixels than Lumora takes on is refused from its header, before
// LibRaw allocates for it; one cut short or garbled costs a message. The photo on screen stays.
TEST_F(CameraRawTest, AnOversizeOrDamagedRawCostsAMessage) {
    test::HangGuard guard(120);
    DngLayout good;
    good.width = 300, good.height = 200;
    test::WriteBytes(dir / "good.dng", corpus::MakeDng(good));
    ASSERT_TRUE(doc.OnOpenDocument(dir / "good.dng"));
    const std::vector<std::uint8_t> bytes = test::ReadBytes(dir / "good.dng");
    DngLayout lie = good;
    lie.claimedWidth = 40000, lie.claimedHeight = 30000;
    test::WriteBytes(dir / "huge.dng", corpus::MakeDng(lie));
    Problem why;
    EXPECT_FALSE(doc.OnOpenDocument(dir / "huge.dng", &why));
    EXPECT_EQ(why.kind, ProblemKind::TooLarge) << why.reason;
    EXPECT_EQ(doc.ImageInfo().filename, dir / "good.dng");
    // The same layout as a plain TIFF whose sub-IFD claims 65535 pixels a row: FreeImage shows
    // the first image and takes the sub-IFD for a thumbnail, which must not cost the photo.
    DngLayout plain = good;
    plain.dng = false, plain.preview = DngLayout::Preview::Rgb, plain.claimedWidth = 65535;
    test::WriteBytes(dir / "plain.tif", corpus::MakeDng(plain));
    const std::size_t before = sink.messages.size();
    ASSERT_TRUE(doc.OnOpenDocument(dir / "plain.tif")) << (sink.messages.empty() ? "" : sink.messages.back().text);
    EXPECT_EQ(FreeImage_GetWidth(doc.Bitmap()), 75u);
    EXPECT_EQ(sink.messages.size(), before);
    ASSERT_TRUE(doc.OnOpenDocument(dir / "good.dng"));
    for (std::size_t cut : {std::size_t(8), std::size_t(200), bytes.size() / 2}) {
        SCOPED_TRACE(cut);
        test::WriteBytes(dir / "cut.dng", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        const std::size_t told = sink.messages.size();
        if (!doc.OnOpenDocument(dir / "cut.dng")) {
            EXPECT_EQ(sink.messages.size(), told + 1);
            EXPECT_EQ(doc.ImageInfo().filename, dir / "good.dng");
        }
    }
}

// A TIFF that is no raw stays a TIFF, even one naming a camera as a converted camera photo does.
TEST_F(CameraRawTest, AnOrdinaryTiffIsNoRaw) {
    BitmapPtr grey(FreeImage_AllocateT(FIT_UINT16, 64, 48));
    for (unsigned y = 0; y < 48; ++y)
        for (unsigned x = 0; x < 64; ++x)
            reinterpret_cast<WORD*>(FreeImage_GetScanLine(grey.get(), int(y)))[x] = WORD(x * 1000 + y);
    const std::string path = dir / "scan.tif";
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, grey.get(), path.c_str(), TIFF_NONE));
    ASSERT_EQ(std::system(("exiv2 -M'set Exif.Image.Make Canon' -M'set Exif.Image.Model EOS' '" + path +
                           "' >/dev/null 2>&1").c_str()),
              0);
    ASSERT_EQ(ExifValue(path, "Exif.Image.Make"), "Canon");
    ASSERT_TRUE(doc.OnOpenDocument(path)) << (sink.messages.empty() ? "" : sink.messages.back().text);
    ASSERT_EQ(FreeImage_GetImageType(doc.Bitmap()), FIT_UINT16);
    for (unsigned y = 0; y < 48; ++y)
        EXPECT_EQ(std::memcmp(FreeImage_GetScanLine(doc.Bitmap(), int(y)), FreeImage_GetScanLine(grey.get(), int(y)),
                              64 * 2),
                  0);
}

} // namespace
} // namespace lumora
