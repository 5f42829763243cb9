// What a save keeps: the photo's depth and alpha, its metadata made true to the saved pixels, and a
// JPEG's compressed data when it was only turned. Every file is read back by another reader than
// the one that wrote it (MagickCore, exiv2, FreeImage, jpegtran).
#include "DocFixture.h"
#include "TestSupport.h"
#include "core/Turn.h"
#include "document/CLumoraDoc.h"
#include "imaging/ExceptionScope.h"
#include "imaging/JpegEncoding.h"
#include "imaging/PhotoEdits.h"
#include "reading/ReadWaiter.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>

namespace lumora {
namespace {

using test::Rgb;

// Read from the system's own colour profiles, so the package that holds it must be installed for
// the metadata tests.
constexpr const char* kAdobeRgb = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
constexpr const char* kCreator = "Ada Lovelace";

std::vector<std::uint8_t> IccBytes() {
    return test::ReadBytes(kAdobeRgb);
}

// A camera's JPEG: Exif (Make, Model, date, Orientation), XMP and an Adobe RGB profile.
void WriteCameraJpeg(const std::string& path, FIBITMAP* bitmap, int orientation, int flags = 90) {
    // The pixels go first: FreeImage writes the whole file, and exiv2 then adds the metadata to
    // it. In the other order the save would wipe the metadata out.
    test::SaveFile(bitmap, FIF_JPEG, path, flags);
    auto image = Exiv2::ImageFactory::open(path);
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = test::kExifMake;
    exif["Exif.Image.Model"] = test::kExifModel;
    exif["Exif.Photo.DateTimeOriginal"] = test::kExifDateTimeOriginal;
    // An orientation of 0 writes no tag at all, which is a different case from a tag that says 1,
    // upright.
    if (orientation)
        exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = kCreator;
    image->setXmpData(xmp);
    const std::vector<std::uint8_t> icc = IccBytes();
    Exiv2::DataBuf profile(icc.data(), long(icc.size()));
    image->setIccProfile(profile);
    // The set calls above change only the object in memory; this one puts them into the file.
    image->writeMetadata();
}

struct Metadata {
    std::string make, model, date, creator;
    long orientation = 0; // 0: none
    std::vector<std::uint8_t> icc;
};

// Reads the metadata with exiv2. A tag the file lacks leaves its field empty, or 0 for the
// orientation, so a comparison with the expected value fails instead of throwing.
Metadata ReadMetadata(const std::string& path) {
    Metadata m;
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    auto text = [&](const char* key) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string() : it->toString();
    };
    m.make = text("Exif.Image.Make");
    m.model = text("Exif.Image.Model");
    m.date = text("Exif.Photo.DateTimeOriginal");
    if (auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")); it != exif.end())
        m.orientation = it->toLong();
    if (auto it = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.creator")); it != image->xmpData().end())
        m.creator = it->toString();
    // The profile belongs to the image object, which goes away on return, so its bytes are copied
    // out.
    if (image->iccProfileDefined())
        m.icc.assign(image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_);
    return m;
}

// The file as MagickCore reads it.
ImagePtr ReadWithMagick(const std::string& path) {
    // No file name goes along with the bytes, so MagickCore must tell the format from the content
    // and a wrong extension could not help it. The result is null if it cannot.
    const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
    ImageInfo* info = AcquireImageInfo();
    ExceptionScope error;
    ImagePtr image(BlobToImage(info, bytes.data(), bytes.size(), error.get()));
    DestroyImageInfo(info);
    return image;
}

// Copies one pixel out, as the pointer is valid only while the image's pixel cache holds it.
// Without a pixel the answer is all zeros. MagickCore's opacity runs against alpha: 0 is opaque
// and 65535 fully transparent.
PixelPacket PacketAt(const Image* image, long x, long y) {
    ExceptionScope error;
    const PixelPacket* p = GetVirtualPixels(image, x, y, 1, 1, error.get());
    return p ? *p : PixelPacket{};
}

class FaithfulSaveTest : public test::DocFixture {
protected:
    // Takes only ids that FindPhotoEdit knows, as the entry it returns is used at once.
    bool Apply(CommandId id) { return doc.ApplyEdit(*FindPhotoEdit(id)); }
};

// A save's answer from a reader that was taken over, which changes more than it was asked (the
// pixels' data, the whole file, a script behind a JPEG signature, a turn of another size, a size
// past any answer's): refused, the photo is written as the program encodes it, and the user is told
// that the metadata was left behind.
TEST_F(FaithfulSaveTest, ASaveAnswerIsHeldToWhatWasAsked) {
    WriteCameraJpeg(dir / "a.jpg", test::RedTopBlueBottom(64, 48).get(), 1);
    // Negative changes pixel values, so the save needs a new encoding. RotateRight could be
    // answered with the JPEG's own data turned. Together the cases try both kinds of answer.
    const struct {
        const char* answer; // the stand-in reader's
        CommandId edit;
        const char* format;
    } cases[] = {
        {"altered-encoding", CommandId::Negative, "jpg"},
        {"altered-encoding", CommandId::Negative, "png"},
        {"altered-encoding", CommandId::Negative, "tif"},
        {"the-source", CommandId::Negative, "jpg"},
        {"the-source", CommandId::Negative, "png"},
        {"jpeg-script", CommandId::Negative, "jpg"},
        {"the-source", CommandId::RotateRight, "jpg"}, // a turn of the source's size
        {"oversize", CommandId::RotateRight, "jpg"},
    };
    // Copied into a string before the variable is changed, since the memory getenv points to may
    // not survive a setenv.
    const std::string reader = std::getenv("LUMORA_READER") ? std::getenv("LUMORA_READER") : "";
    test::HangGuard guard(120);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " as " + c.format);
        sink.messages.clear();
        ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
        ASSERT_TRUE(Apply(c.edit));
        setenv("LUMORA_READER", LUMORA_STANDIN_PATH, 1);
        setenv("LUMORA_STANDIN", c.answer, 1);
        // Drops a reader left over from the open, so that the save gets one started under the
        // variables just set.
        DiscardWarmReader();
        const std::string to = dir / (std::string("saved.") + c.format);
        const bool saved = doc.SavePhoto(std::filesystem::path(to).filename(), to);
        setenv("LUMORA_READER", reader.c_str(), 1);
        unsetenv("LUMORA_STANDIN");
        DiscardWarmReader();
        ASSERT_TRUE(saved);
        // The format is taken from the file's first bytes, not from its extension.
        BitmapPtr back(FreeImage_Load(FreeImage_GetFileType(to.c_str(), 0), to.c_str(), 0));
        ASSERT_TRUE(back);
        if (c.edit == CommandId::Negative) {
            ASSERT_EQ(FreeImage_GetWidth(back.get()), 64u);
            // Red 255 negated is 0; the margin up to 40 allows for JPEG loss. The unchanged source
            // would read close to 255 here.
            EXPECT_LT(test::BitmapPixel(back.get(), 5, 5)[0], 40) << "red negated";
        } else {
            // A right turn makes 64 x 48 into 48 x 64 and moves row y to column 47 - y. Row 4 of
            // the red half thus lands in column 43, and row 43 of the blue half in column 4.
            ASSERT_EQ(FreeImage_GetWidth(back.get()), 48u);
            EXPECT_GT(test::BitmapPixel(back.get(), 43, 5)[0], 200) << "red on the right";
            EXPECT_GT(test::BitmapPixel(back.get(), 4, 5)[2], 200) << "blue on the left";
        }
        // Exactly one message for each save: the user hears of the loss, and hears of it once.
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_NE(sink.messages[0].text.find("without the original's metadata"), std::string::npos)
            << sink.messages[0].text;
    }
}

// A 16-bit channel: a value no 8-bit one scales to, so a trip through 8 bits shows.
constexpr WORD Sixteen(int x, int y) {
    // At (3, 2), the pixel checked below, this gives 1000 + 3039 + 74 = 4113. An 8-bit value v
    // widens to v * 257, and 16 * 257 is 4112, so even that nearest one is off by 1.
    return WORD(1000 + 1013 * x + 37 * y);
}
// At x = 3 this is 12003, between the widened 8-bit values 46 * 257 = 11822 and 47 * 257 = 12079.
// The unnamed y gives it the same signature as Sixteen, so both fit the table's function fields.
constexpr WORD Alpha16(int x, int) {
    return WORD(x * 4000 + 3);
}

TEST_F(FaithfulSaveTest, SavesKeepDepthAlphaAndMetadata) {
    // The sides differ, so a turn that was lost shows in the saved file's size.
    constexpr int kW = 12, kH = 8;
    // One photo and what its saves must keep. The two functions are null where there is no exact
    // value to compare: both for the camera's JPEG, and alpha16 for photos without alpha.
    struct Source {
        const char* name;
        std::function<void(const std::string&)> write;
        unsigned depth; // what PNG and TIFF must keep
        bool alpha, grey, camera;
        // The source's value of channel red (or grey) and alpha at (x, y), at 16 bits.
        std::function<WORD(int, int)> red, alpha16;
    };
    const Source sources[] = {
        {"rgb16.png",
         [](const std::string& path) {
             BitmapPtr b(FreeImage_AllocateT(FIT_RGB16, kW, kH));
             for (int y = 0; y < kH; ++y)
                 for (int x = 0; x < kW; ++x) {
                     // FreeImage stores the bottom row first. Writing row y to scanline kH - 1 - y
                     // makes (x, y) count from the top, as it does in MagickCore when the file is
                     // read back.
                     auto* p = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(b.get(), kH - 1 - y)) + x;
                     p->red = Sixteen(x, y), p->green = 20000, p->blue = 3;
                 }
             test::SaveFile(b.get(), FIF_PNG, path);
         },
         16, false, false, false, Sixteen, nullptr},
        {"rgba16.png",
         [](const std::string& path) {
             BitmapPtr b(FreeImage_AllocateT(FIT_RGBA16, kW, kH));
             for (int y = 0; y < kH; ++y)
                 for (int x = 0; x < kW; ++x) {
                     auto* p = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(b.get(), kH - 1 - y)) + x;
                     p->red = Sixteen(x, y), p->green = 20000, p->blue = 3, p->alpha = Alpha16(x, y);
                 }
             test::SaveFile(b.get(), FIF_PNG, path);
         },
         16, true, false, false, Sixteen, Alpha16},
        {"grey16.tif",
         [](const std::string& path) {
             BitmapPtr b(FreeImage_AllocateT(FIT_UINT16, kW, kH));
             for (int y = 0; y < kH; ++y)
                 for (int x = 0; x < kW; ++x)
                     reinterpret_cast<WORD*>(FreeImage_GetScanLine(b.get(), kH - 1 - y))[x] = Sixteen(x, y);
             test::SaveFile(b.get(), FIF_TIFF, path);
         },
         16, false, true, false, Sixteen, nullptr},
        {"rgba8.png",
         [](const std::string& path) {
             BitmapPtr b(FreeImage_Allocate(kW, kH, 32));
             for (int y = 0; y < kH; ++y)
                 for (int x = 0; x < kW; ++x) {
                     BYTE* p = FreeImage_GetScanLine(b.get(), kH - 1 - y) + 4 * x;
                     p[FI_RGBA_RED] = BYTE(x * 20), p[FI_RGBA_GREEN] = 100, p[FI_RGBA_BLUE] = 7;
                     // The largest x is 11, so alpha ends at 225 and fits a byte. The expected
                     // values below are widened by 257: at x = 3 red is 60 * 257 = 15420 and alpha
                     // 65 * 257 = 16705.
                     p[FI_RGBA_ALPHA] = BYTE(x * 20 + 5);
                 }
             test::SaveFile(b.get(), FIF_PNG, path);
         },
         8, true, false, false, [](int x, int) { return WORD(x * 20 * 257); },
         [](int x, int) { return WORD((x * 20 + 5) * 257); }},
        {"camera.jpg",
         [](const std::string& path) {
             BitmapPtr b = test::MakeBitmap(kW * 4, kH * 4, [](int x, int) { return Rgb{x * 5, 90, 40}; });
             // FreeImage counts dots per metre: 300 / 0.0254 is 11811. The saved file's resolution
             // is checked against this.
             FreeImage_SetDotsPerMeterX(b.get(), 11811); // 300 dpi
             FreeImage_SetDotsPerMeterY(b.get(), 11811);
             WriteCameraJpeg(path, b.get(), 1);
         },
         8, false, false, true, nullptr, nullptr},
    };
    // One edit changes the values and leaves the pixels in place, the other moves the pixels and
    // leaves the values, so a fault in either shows by itself.
    const struct {
        const char* name;
        CommandId id;
    } edits[] = {{"negative", CommandId::Negative}, {"turned", CommandId::RotateRight}};
    const std::vector<std::uint8_t> icc = IccBytes();

    for (const Source& source : sources) {
        const std::string from = dir / source.name;
        source.write(from);
        for (const auto& edit : edits) {
            for (const char* format : {"png", "tif", "jpg"}) {
                SCOPED_TRACE(std::string(source.name) + " " + edit.name + " as " + format);
                // Opened anew for each edit and format, so the edits do not add up from one save
                // to the next.
                ASSERT_TRUE(doc.OnOpenDocument(from));
                ASSERT_TRUE(Apply(edit.id));
                const std::string to = dir / (std::string("saved.") + format);
                ASSERT_TRUE(doc.SavePhoto(std::filesystem::path(to).filename(), to));
                ImagePtr saved = ReadWithMagick(to);
                ASSERT_TRUE(saved);
                const bool turned = edit.id == CommandId::RotateRight;
                // The camera's photo is four times as large each way, 48 x 32; the others are 12 x
                // 8.
                const long w = source.camera ? kW * 4 : kW, h = source.camera ? kH * 4 : kH;
                EXPECT_EQ(long(saved->columns), turned ? h : w);
                EXPECT_EQ(long(saved->rows), turned ? w : h);
                const bool lossless = std::string(format) != "jpg";
                if (lossless) {
                    EXPECT_EQ(saved->depth, source.depth);
                    EXPECT_EQ(saved->matte != MagickFalse, source.alpha);
                    // Grey must stay grey and colour must stay colour; neither edit changes which
                    // of the two a photo is.
                    EXPECT_EQ(IsGrayImage(saved.get(), &saved->exception) != MagickFalse, source.grey);
                    if (source.red) {
                        // The source's pixel (3, 2), where the edit put it.
                        const long x = turned ? h - 1 - 2 : 3, y = turned ? 3 : 2;
                        // A right turn takes (x, y) to (h - 1 - y, x), so with h = 8 the pixel (3,
                        // 2) is found at (5, 3).
                        const PixelPacket p = PacketAt(saved.get(), x, y);
                        const WORD red = source.red(3, 2);
                        // The turn must give back 4113 itself for a 16-bit source, and the
                        // negative 65535 - 4113 = 61422.
                        EXPECT_EQ(p.red, turned ? red : WORD(65535 - red));
                        if (source.alpha16) {
                            // Neither edit touches alpha, so it must come back unchanged. The
                            // subtraction turns MagickCore's opacity into alpha.
                            EXPECT_EQ(WORD(65535 - p.opacity), source.alpha16(3, 2));
                        }
                    }
                } else {
                    // JPEG holds 8 bits a channel and no alpha, so here the deeper sources are
                    // expected to lose both.
                    EXPECT_EQ(saved->depth, 8u);
                    EXPECT_EQ(saved->matte, MagickFalse);
                }
                if (source.camera) {
                    const Metadata m = ReadMetadata(to);
                    EXPECT_EQ(m.make, test::kExifMake);
                    EXPECT_EQ(m.model, test::kExifModel);
                    EXPECT_EQ(m.date, test::kExifDateTimeOriginal);
                    EXPECT_EQ(m.creator, kCreator);
                    // The saved pixels are already upright, so the tag must be missing or say 1.
                    // Another value would make a viewer turn them again.
                    EXPECT_TRUE(m.orientation == 0 || m.orientation == 1) << m.orientation;
                    EXPECT_EQ(m.icc, icc);
                    // MagickCore gives the resolution per centimetre or per inch, depending on the
                    // file: 118.11 per centimetre times 2.54 is 300 per inch.
                    const double dpi = saved->units == PixelsPerCentimeterResolution ? saved->x_resolution * 2.54
                                                                                      : saved->x_resolution;
                    EXPECT_NEAR(dpi, 300.0, 0.5) << "the photo's resolution";
                }
            }
        }
    }
    // Metadata left behind would have been reported, so an empty list covers all the saves above.
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// Gives jpegtran's options for a turn. Its angles run clockwise, so a left turn is 270. Its flip
// horizontal mirrors left and right, which is Flop here, and flip vertical is Flip.
const char* JpegtranArguments(Turn turn) {
    switch (turn) {
    case Turn::None: return "";
    case Turn::Right: return "-rotate 90";
    case Turn::Half: return "-rotate 180";
    case Turn::Left: return "-rotate 270";
    case Turn::Flop: return "-flip horizontal";
    case Turn::Flip: return "-flip vertical";
    case Turn::Transpose: return "-transpose";
    case Turn::Transverse: return "-transverse";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new Turn is not handled.
    return "";
}

// jpegtran's lossless turn of a file, or false where it is not perfect.
bool Jpegtran(const std::string& from, Turn turn, const std::string& to) {
    // With -perfect jpegtran fails where blocks cut off at the edge cannot be turned, instead of
    // leaving a strip unturned. The shell creates the output file even then, so it is of use only
    // when the result is true.
    const std::string command = std::string("jpegtran -perfect -copy all ") + JpegtranArguments(turn) + " '" +
                                from + "' > '" + to + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Decoded as stored, with no turn of FreeImage's own.
BitmapPtr DecodeStored(const std::string& path) {
    // The saved file and the reference both go through this same decoder, so equal compressed data
    // gives equal pixels.
    return BitmapPtr(FreeImage_Load(FIF_JPEG, path.c_str(), JPEG_ACCURATE));
}

// Compares size, depth and every row. A bitmap that failed to load counts as different, even from
// another that failed.
bool SamePixels(FIBITMAP* a, FIBITMAP* b) {
    if (!a || !b || FreeImage_GetWidth(a) != FreeImage_GetWidth(b) || FreeImage_GetHeight(a) != FreeImage_GetHeight(b) ||
        FreeImage_GetBPP(a) != FreeImage_GetBPP(b))
        return false;
    // The bytes that hold pixels, not the full pitch: the padding at a row's end may differ
    // between equal photos.
    const unsigned bytes = FreeImage_GetLine(a);
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
        if (std::memcmp(FreeImage_GetScanLine(a, int(y)), FreeImage_GetScanLine(b, int(y)), bytes) != 0)
            return false;
    return true;
}

TEST_F(FaithfulSaveTest, TurnsOfAJpegAreLossless) {
    // Input comes from /dev/null so that the probe cannot wait for a file on the terminal.
    if (std::system("jpegtran -version >/dev/null 2>&1 </dev/null") != 0)
        GTEST_SKIP() << "jpegtran is not installed";
    // Neighbouring pixels differ strongly, so a block that is misplaced, turned wrongly or encoded
    // again changes the decoded values.
    const auto texture = [](int w, int h) {
        return test::MakeBitmap(w, h, [](int x, int y) { return Rgb{(x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (x * y) % 256}; });
    };
    struct Source {
        const char* name;
        int w, h, flags, orientation;
        bool grey = false;
    };
    // With 4:2:0 the JPEG is coded in units of 16 x 16 pixels, and with 4:4:4 or grey in units of
    // 8 x 8. The sides 64, 48, 40 and 24 fit their units; 67 and 45 fit neither, which leads to
    // the branch that encodes again.
    const Source sources[] = {
        {"aligned 4:2:0", 64, 48, 85 | JPEG_SUBSAMPLING_420, 0},
        {"unaligned 4:2:0", 67, 45, 85 | JPEG_SUBSAMPLING_420, 0},
        {"aligned 4:4:4 camera", 64, 48, 92 | JPEG_SUBSAMPLING_444, 1},
        {"unaligned 4:4:4", 67, 45, 92 | JPEG_SUBSAMPLING_444, 0},
        {"grey", 40, 24, 80, 0, true},
        {"progressive", 64, 48, 85 | JPEG_SUBSAMPLING_420 | JPEG_PROGRESSIVE, 0},
        {"camera held sideways", 64, 48, 90, 6},
    };
    // Several edits must be saved as the one turn they add up to. RotateLeft and Flop make a
    // Transverse, and RotateRight, Flip, RotateRight come to a plain Flip.
    const std::vector<std::vector<CommandId>> sequences = {
        {CommandId::RotateRight},
        {CommandId::RotateLeft, CommandId::Flop},
        {CommandId::Flip},
        {CommandId::RotateRight, CommandId::Flip, CommandId::RotateRight},
        {CommandId::RotateRight, CommandId::RotateLeft}, // back as it was
    };
    for (const Source& s : sources) {
        BitmapPtr pixels = texture(s.w, s.h);
        if (s.grey)
            pixels.reset(FreeImage_ConvertToGreyscale(pixels.get()));
        const std::string from = dir / "source.jpg";
        if (s.orientation)
            WriteCameraJpeg(from, pixels.get(), s.orientation, s.flags);
        else
            test::SaveFile(pixels.get(), FIF_JPEG, from, s.flags);
        // The source's quality, estimated before any save, for the cases where the photo has to be
        // encoded again.
        const JpegEncoding kept = EstimateJpegEncoding(test::ReadBytes(from).data(), test::ReadBytes(from).size());
        for (const auto& sequence : sequences) {
            Turn edits = Turn::None;
            std::string names;
            for (CommandId id : sequence) {
                // The order counts: the turn so far comes first and the new edit second, as
                // mirrors and quarter turns do not commute.
                edits = Compose(edits, FindPhotoEdit(id)->turn);
                names += " " + std::to_string(int(id));
            }
            SCOPED_TRACE(std::string(s.name) + ", edits" + names);
            ASSERT_TRUE(doc.OnOpenDocument(from));
            for (CommandId id : sequence)
                ASSERT_TRUE(Apply(id));
            const std::string to = dir / "saved.jpg";
            ASSERT_TRUE(doc.SavePhoto("saved.jpg", to));
            // The orientation is applied before the edits, as the user edits the photo already
            // upright. Orientation 6 starts as a right turn, so one RotateRight adds up to
            // Turn::Half.
            const Turn total = Compose(FromExifOrientation(unsigned(s.orientation)), edits);
            const std::string reference = dir / "jpegtran.jpg";
            // A total of None is not enough for a copy. A sideways photo turned back to its stored
            // position has the same total, but its tag would still ask for a turn.
            if (total == Turn::None && s.orientation <= 1) {
                EXPECT_EQ(test::ReadBytes(to), test::ReadBytes(from)) << "nothing to change: a copy";
            } else if (Jpegtran(from, total, reference)) {
                // Pixels are compared and not bytes, as the two files may differ in metadata and
                // in how the same data is packed.
                EXPECT_TRUE(SamePixels(DecodeStored(to).get(), DecodeStored(reference).get()));
            } else {
                // Not perfect: encoded again, at the quality it had, upright.
                const JpegEncoding e = EstimateJpegEncoding(test::ReadBytes(to).data(), test::ReadBytes(to).size());
                // The same quality as the source, so a turn that cannot be lossless does not also
                // change how strongly the photo is compressed.
                EXPECT_EQ(e.quality, kept.quality);
                BitmapPtr saved = DecodeStored(to);
                ASSERT_TRUE(saved);
                EXPECT_EQ(FreeImage_GetWidth(saved.get()), FreeImage_GetWidth(doc.Bitmap()));
            }
            if (s.orientation) {
                const Metadata m = ReadMetadata(to);
                // The turn has used up the orientation, so the tag must now say upright, while the
                // other fields go over unchanged.
                EXPECT_EQ(m.orientation, 1);
                EXPECT_EQ(m.make, test::kExifMake);
                EXPECT_EQ(m.creator, kCreator);
                EXPECT_EQ(m.icc, IccBytes());
            }
        }
        // Undo after turns is the file as read again: saved as a copy, or upright without loss.
        ASSERT_TRUE(doc.OnOpenDocument(from));
        ASSERT_TRUE(Apply(CommandId::RotateRight));
        ASSERT_TRUE(doc.RestoreBaseline());
        ASSERT_TRUE(doc.SavePhoto("undone.jpg", dir / "undone.jpg"));
        // A sideways source is left out: its undone save is upright, so its bytes cannot match the
        // file's.
        if (s.orientation <= 1) {
            EXPECT_EQ(test::ReadBytes(dir / "undone.jpg"), test::ReadBytes(from));
        }
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// Metadata is the file's, and as hostile as the rest of it: an Exif block that trips its reader
// costs the carried metadata, never the save, the pixels or the program. (Blocks that FreeImage's
// own loader reads past, which only the sanitizer build notices, are the hostile corpus's.)
TEST_F(FaithfulSaveTest, DamagedMetadataCostsOnlyTheMetadata) {
    BitmapPtr pixels = test::RedTopBlueBottom(64, 48);
    std::vector<std::uint8_t> good = test::ExifBlock(6, true, 64, 48, false);
    // Takes the block by value, so the good one stays whole for the cases that follow.
    const auto put32 = [](std::vector<std::uint8_t> b, std::size_t at, std::uint32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // The block starts with a 6-byte Exif marker and the 8-byte TIFF header, whose bytes 4 to 7
    // hold the offset of IFD0, hence position 10. Cutting at 20 leaves 6 bytes after these 14. The
    // last block has the marker but no TIFF header behind it.
    const struct {
        const char* what;
        std::vector<std::uint8_t> block;
    } blocks[] = {
        {"IFD0 past the end", put32(good, 10, 0x7FFFFFF0)},
        {"cut inside IFD0", std::vector<std::uint8_t>(good.begin(), good.begin() + 20)},
        {"no TIFF at all", std::vector<std::uint8_t>{'E', 'x', 'i', 'f', 0, 0, 'j', 'u', 'n', 'k'}},
    };
    for (const auto& b : blocks) {
        SCOPED_TRACE(b.what);
        const std::string from = dir / "odd.jpg";
        test::WriteJpegWithExif(from, pixels.get(), b.block);
        ASSERT_TRUE(doc.OnOpenDocument(from));
        // The photo is not opened again between the names, so the turns add up and the sides swap
        // each time. The saved width is therefore compared with what is on screen at that moment.
        for (const char* name : {"odd-turned.jpg", "odd.png", "odd.tif"}) {
            ASSERT_TRUE(Apply(CommandId::RotateRight));
            ASSERT_TRUE(doc.SavePhoto(name, dir / name)) << name;
            ImagePtr saved = ReadWithMagick(dir / name);
            ASSERT_TRUE(saved) << name;
            EXPECT_EQ(saved->columns, FreeImage_GetWidth(doc.Bitmap())) << name;
        }
    }
    // Damaged metadata goes without a message, unlike the reader's refused answer in the first
    // test.
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// A PNG or TIFF saved from the working image holds the profile the photo is shown with, and no
// gamma or chromaticities of MagickCore's own: a plain photo opens again as plain as it was.
TEST_F(FaithfulSaveTest, ThePhotosColoursAreWhatIsSaved) {
    // Copies the profile, as its memory belongs to a bitmap that the next open replaces. A bitmap
    // without a profile has size 0 and gives an empty vector.
    const auto profileOnScreen = [&] {
        const FIICCPROFILE* p = FreeImage_GetICCProfile(doc.Bitmap());
        return std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(p->data),
                                         static_cast<const std::uint8_t*>(p->data) + p->size);
    };
    // A PNG whose colours are told by gAMA alone (1/1.8): shown through a profile made of it.
    test::SaveFile(test::RedTopBlueBottom(32, 24).get(), FIF_PNG, dir / "plain.png");
    std::vector<std::uint8_t> png = test::ReadBytes(dir / "plain.png");
    // A PNG chunk is its data length, its type, the data and a checksum. The four checksum bytes
    // are left zero here and filled in below.
    const std::uint8_t gama[] = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0xD9, 0x03, 0, 0, 0, 0};
    std::vector<std::uint8_t> chunk(gama, gama + sizeof gama);
    // The checksum covers type and data but not the length field: 4 + 4 bytes, starting at offset
    // 4.
    const unsigned long crc = crc32(0, chunk.data() + 4, 8);
    // PNG stores numbers with the high byte first, so the shifts run 24, 16, 8, 0.
    for (int i = 0; i < 4; ++i)
        chunk[12 + i] = std::uint8_t(crc >> (24 - 8 * i));
    // The signature takes 8 bytes and IHDR 25: length 4, type 4, data 13, checksum 4. The gAMA
    // chunk must stand before the image data to count.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end()); // after the signature and IHDR
    test::WriteBytes(dir / "gamma.png", png);

    for (const char* format : {"png", "tif"}) {
        SCOPED_TRACE(format);
        const std::string plainOut = dir / (std::string("plain-saved.") + format);
        ASSERT_TRUE(doc.OnOpenDocument(dir / "plain.png"));
        ASSERT_TRUE(Apply(CommandId::Negative));
        ASSERT_TRUE(doc.SavePhoto(std::filesystem::path(plainOut).filename(), plainOut));
        // The saved file is opened by the document itself, so a gamma or chromaticities added by
        // the save would show up as a profile here.
        ASSERT_TRUE(doc.OnOpenDocument(plainOut));
        EXPECT_TRUE(profileOnScreen().empty()) << "a plain photo stays plain";

        ASSERT_TRUE(doc.OnOpenDocument(dir / "gamma.png"));
        // Taken before the edit and the next open, to be compared byte for byte with the profile
        // of the saved file.
        const std::vector<std::uint8_t> shownWith = profileOnScreen();
        ASSERT_FALSE(shownWith.empty()) << "gAMA makes a profile";
        ASSERT_TRUE(Apply(CommandId::Negative));
        const std::string gammaOut = dir / (std::string("gamma-saved.") + format);
        ASSERT_TRUE(doc.SavePhoto(std::filesystem::path(gammaOut).filename(), gammaOut));
        ASSERT_TRUE(doc.OnOpenDocument(gammaOut));
        EXPECT_EQ(profileOnScreen(), shownWith);
        // Made grey, it keeps no RGB profile.
        ASSERT_TRUE(Apply(CommandId::RgbToGray));
        // This starts from the file saved with a profile and just opened, so there is a profile to
        // drop. One made for RGB does not fit a grey image.
        ASSERT_TRUE(doc.SavePhoto("grey.png", dir / "grey.png"));
        ImagePtr grey = ReadWithMagick(dir / "grey.png");
        ASSERT_TRUE(grey);
        EXPECT_EQ(GetImageProfile(grey.get(), "icc"), nullptr);
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// Any other edit among the turns: the photo is encoded again, as it shows.
TEST_F(FaithfulSaveTest, AnyOtherEditIsEncodedAgain) {
    test::SaveFile(test::RedTopBlueBottom(64, 48).get(), FIF_JPEG, dir / "a.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    // The two turns cancel each other, so the photo ends at its first size with only the negative
    // left. The edit stands between them, where looking at just the first or the last would miss
    // it.
    ASSERT_TRUE(Apply(CommandId::RotateRight));
    ASSERT_TRUE(Apply(CommandId::Negative));
    ASSERT_TRUE(Apply(CommandId::RotateLeft));
    ASSERT_TRUE(doc.SavePhoto("b.jpg", dir / "b.jpg"));
    BitmapPtr saved = DecodeStored(dir / "b.jpg");
    ASSERT_TRUE(saved);
    // Had only the turns been counted, they would add up to nothing and the save would be a copy,
    // with red near 255 here.
    EXPECT_LT(test::BitmapPixel(saved.get(), 5, 5)[0], 40) << "red negated";
}

// A floating-point photo opens, edits, undoes and saves like any other, at 16 bits.
TEST_F(FaithfulSaveTest, FloatingPointPhotosEdit) {
    for (FREE_IMAGE_FORMAT format : {FIF_PFM, FIF_EXR}) {
        SCOPED_TRACE(FreeImage_GetFormatFromFIF(format));
        BitmapPtr floats(FreeImage_AllocateT(FIT_RGBF, 16, 8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                // The scanline is not flipped as elsewhere, since the values depend on x alone and
                // all rows are the same.
                auto* p = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(floats.get(), y)) + x;
                p->red = float(x) / 15.0f, p->green = 0.5f, p->blue = 1.5f; // over 1: clipped
            }
        const std::string from = dir / (std::string("f.") + (format == FIF_PFM ? "pfm" : "exr"));
        ASSERT_TRUE(FreeImage_Save(format, floats.get(), from.c_str(), 0));
        ASSERT_TRUE(doc.OnOpenDocument(from));
        ASSERT_TRUE(Apply(CommandId::Negative));
        // Blue is stored as 1.5, is held to 1 when the photo is opened, and so becomes 0 when
        // negated.
        EXPECT_LT(test::BitmapPixel(doc.Bitmap(), 0, 0)[2], 10) << "blue, clipped at 1, negated";
        // Takes the negative back, so the green checked in the saved file is the source's own.
        ASSERT_TRUE(doc.RestoreBaseline());
        ASSERT_TRUE(Apply(CommandId::RotateRight));
        ASSERT_TRUE(doc.SavePhoto("f.png", dir / "f.png"));
        ImagePtr saved = ReadWithMagick(dir / "f.png");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->depth, 16u);
        // 16 x 8 turned is 8 columns wide. Green is the same all over, so the next check can take
        // any pixel: 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354, times 65535 is 48192.
        EXPECT_EQ(saved->columns, 8u);
        // Linear 0.5 on the sRGB curve.
        EXPECT_NEAR(PacketAt(saved.get(), 3, 3).green, 48192, 2);
    }
    EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages.front().text);
}

// The colours stay the photo's through every edit: the profile goes with a bitmap an edit makes
// anew, and a CMYK photo's working image (and its bitmap when browsing) has the display bitmap's
// colours, converted through its profile, so the first edit does not change what it leaves alone.
TEST_F(FaithfulSaveTest, ColoursStayThroughEdits) {
    // Red runs with x up to 235 and green with y down to 76, so a shifted or mirrored pixel has
    // another colour.
    BitmapPtr pixels = test::MakeBitmap(48, 32, [](int x, int y) { return Rgb{x * 5, 200 - y * 4, 90}; });
    WriteCameraJpeg(dir / "adobe.jpg", pixels.get(), 1);
    ASSERT_TRUE(doc.OnOpenDocument(dir / "adobe.jpg"));
    ASSERT_TRUE(Apply(CommandId::RotateRight));
    // The turn makes 48 x 32 into 32 x 48, which needs a new bitmap, and the profile must be
    // attached to that one.
    const FIICCPROFILE* profile = FreeImage_GetICCProfile(doc.Bitmap());
    EXPECT_EQ(std::size_t(profile->size), IccBytes().size()) << "the profile went with the turn";

    test::SaveFile(pixels.get(), FIF_PNG, dir / "rgb.png");
    const std::string cmyk = dir / "cmyk.jpg";
    // The first profile says what the PNG's numbers mean, and the second converts them to CMYK and
    // stays in the JPEG.
    const std::string command = "convert '" + std::string(dir / "rgb.png") +
                                "' -profile /usr/share/color/icc/sRGB.icc -profile "
                                "/usr/share/color/icc/ghostscript/default_cmyk.icc '" + cmyk + "'";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "ImageMagick's convert could not make a CMYK JPEG";
    ASSERT_TRUE(doc.OnOpenDocument(cmyk));
    ASSERT_TRUE(doc.PrepareImages());
    // A copy, as the document's own bitmap is replaced when the other photo is opened below.
    BitmapPtr opened(FreeImage_Clone(doc.Bitmap()));
    // Compares every fifth pixel each way, 10 by 7 samples, with the bitmap as first opened. They
    // must be equal, with no tolerance, so two different conversions would be noticed.
    const auto sameColours = [&](const std::function<Rgb(int, int)>& pixel) {
        for (int y = 0; y < 32; y += 5)
            for (int x = 0; x < 48; x += 5)
                EXPECT_EQ(pixel(x, y), test::BitmapPixel(opened.get(), x, y)) << x << "," << y;
    };
    sameColours([&](int x, int y) { return test::ImagePixel(doc.WorkingImage(), x, y); });
    // Reached by Next Photo, from the JPEG before it in the folder.
    ASSERT_TRUE(doc.OnOpenDocument(dir / "adobe.jpg"));
    ASSERT_EQ(doc.Browse(true), CLumoraDoc::BrowseResult::Shown);
    // Makes sure that browsing stopped at the CMYK photo, as the colour check below would mean
    // nothing on another file.
    ASSERT_EQ(doc.ImageInfo().filename, cmyk);
    sameColours([&](int x, int y) { return test::BitmapPixel(doc.Bitmap(), x, y); });
}

} // namespace
} // namespace lumora
