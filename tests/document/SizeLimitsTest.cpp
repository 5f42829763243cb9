// The photo limits hold alike in every format: a side of exactly the limit opens, one pixel more is
// "too large", with the size the file claims. Files are written here, one side long and the other
// short, so that they encode quickly; where an encoder is too slow for a second file, the legal
// one's header is made to claim one pixel more, as a hostile file would.
#include "DngWriter.h"
#include "DocFixture.h"
#include "TestSupport.h"
#include "imaging/PhotoLimits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lumora {
namespace {

using test::Rgb;

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (24 - 8 * i));
}

// Every image's spatial extent box (a version and flags, then width and height) claims `w` x `h`.
std::vector<std::uint8_t> ClaimingIspe(std::vector<std::uint8_t> heif, std::uint32_t w, std::uint32_t h) {
    int found = 0;
    for (std::size_t at = 4; at + 16 <= heif.size(); ++at)
        if (std::memcmp(heif.data() + at, "ispe", 4) == 0) {
            PutBigEndian32(heif, at + 8, w);
            PutBigEndian32(heif, at + 12, h);
            ++found;
        }
    EXPECT_GT(found, 0) << "no ispe box";
    return heif;
}

// An encoder's command line run in `dir`, and the file it wrote there (none when it failed).
std::vector<std::uint8_t> Encoded(const std::string& dir, const std::string& command,
                                  const std::string& out) {
    if (!Shell("cd '" + dir + "' && " + command))
        return {};
    return test::ReadBytes(dir + "/" + out);
}

class SizeLimitsTest : public test::DocFixture {};

TEST_F(SizeLimitsTest, ASideOfTheLimitOpensAndOneMoreIsTooLargeInEveryFormat) {
    constexpr unsigned kSide = unsigned(kMaxPhotoSide), kShort = 32; // x265 codes no side under 32
    const std::string folder = dir.path();
    using Bytes = std::vector<std::uint8_t>;
    const auto bitmap = [](unsigned w, unsigned h) {
        return test::MakeBitmap(int(w), int(h), [](int x, int y) { return Rgb{(x + y) % 256, 90, 160}; });
    };
    const auto png = [&](unsigned w, unsigned h) {
        const std::string name = std::to_string(w) + "x" + std::to_string(h) + ".png";
        test::SaveFile(bitmap(w, h).get(), FIF_PNG, dir / name);
        return name;
    };
    // Written by FreeImage in `format`.
    const auto written = [&](FREE_IMAGE_FORMAT format) {
        return [&, format](unsigned w, unsigned h) { return test::Encode(bitmap(w, h).get(), format); };
    };
    const auto dng = [](unsigned w, unsigned h, unsigned claimedWidth) {
        corpus::DngLayout layout;
        layout.width = w, layout.height = h, layout.claimedWidth = claimedWidth;
        return corpus::MakeDng(layout);
    };
    const struct {
        const char* name;
        const char* tool;       // the command line that encodes it, when not this process
        unsigned width, height; // the legal file's; its long side grows by one past the limit
        std::function<Bytes(unsigned w, unsigned h)> write;
        // The legal file made to claim the larger size; none where the larger one is written.
        std::function<Bytes(Bytes legal, unsigned w, unsigned h)> claim;
    } cases[] = {
        {"tall.heic", "heif-enc --help", kShort, kSide,
         [&](unsigned w, unsigned h) {
             return Encoded(folder, "heif-enc -q 50 -p preset=ultrafast " + png(w, h) + " -o out.heic",
                            "out.heic");
         },
         ClaimingIspe},
        {"wide.avif", "avifenc --version", kSide, kShort,
         [&](unsigned w, unsigned h) {
             return Encoded(folder, "avifenc -s 10 " + png(w, h) + " out.avif", "out.avif");
         },
         nullptr},
        {"tall.jxl", "cjxl --version", kShort, kSide,
         [&](unsigned w, unsigned h) {
             return Encoded(folder, "cjxl -e 1 -d 1 " + png(w, h) + " out.jxl", "out.jxl");
         },
         nullptr},
        {"wide.png", nullptr, kSide, kShort, written(FIF_PNG), nullptr},
        {"tall.jpg", nullptr, kShort, kSide, written(FIF_JPEG), nullptr},
        {"wide.tif", nullptr, kSide, kShort, written(FIF_TIFF), nullptr},
        {"tall.webp", nullptr, kShort, kSide, written(FIF_WEBP), nullptr},
        {"tall.bmp", nullptr, kShort, kSide, written(FIF_BMP), nullptr},
        {"wide.tga", nullptr, kSide, kShort, written(FIF_TARGA), nullptr},
        {"wide.jp2", nullptr, kSide, kShort, written(FIF_JP2), nullptr},
        // Through ImageMagick, which writes no side past 16000: FreeImage's PSD writer keeps a
        // buffer of the image it never frees.
        {"tall.psd", "convert -version", kShort, kSide,
         [&](unsigned w, unsigned h) { return Encoded(folder, "convert " + png(w, h) + " out.psd", "out.psd"); },
         [](Bytes legal, unsigned w, unsigned h) {
             // Signature, version, six reserved bytes, channels; then height and width.
             EXPECT_GE(legal.size(), 22u);
             if (legal.size() >= 22) {
                 PutBigEndian32(legal, 14, h);
                 PutBigEndian32(legal, 18, w);
             }
             return legal;
         }},
        {"tall.gif", nullptr, kShort, kSide,
         [&](unsigned w, unsigned h) {
             const BitmapPtr grey(FreeImage_ConvertTo8Bits(bitmap(w, h).get()));
             return test::Encode(grey.get(), FIF_GIF);
         },
         nullptr},
        {"wide.exr", nullptr, kSide, kShort,
         [&](unsigned w, unsigned h) {
             const BitmapPtr floats(FreeImage_ConvertToRGBF(bitmap(w, h).get()));
             return test::Encode(floats.get(), FIF_EXR);
         },
         nullptr},
        // A mosaic's sides are even: the larger width is only claimed by its IFD.
        {"wide.dng", nullptr, kSide, kShort, [&](unsigned w, unsigned h) { return dng(w, h, 0); },
         [&](const Bytes&, unsigned w, unsigned h) { return dng(w - 1, h, w); }},
    };
    test::HangGuard guard(120);
    std::string missing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guard.Rearm(120);
        if (c.tool && !Shell(c.tool)) {
            missing += std::string(" ") + c.name;
            continue;
        }
        const Bytes legal = c.write(c.width, c.height);
        ASSERT_FALSE(legal.empty()) << "not written";
        test::WriteBytes(dir / c.name, legal);
        ASSERT_TRUE(doc.OnOpenDocument(dir / c.name))
            << (sink.messages.empty() ? "" : sink.messages.back().text);
        EXPECT_EQ(FreeImage_GetWidth(doc.Bitmap()), c.width);
        EXPECT_EQ(FreeImage_GetHeight(doc.Bitmap()), c.height);

        const unsigned w = c.width + (c.width == kSide), h = c.height + (c.height == kSide);
        const std::string over = std::string("over-") + c.name;
        const Bytes oversize = c.claim ? c.claim(legal, w, h) : c.write(w, h);
        ASSERT_FALSE(oversize.empty()) << "not written";
        test::WriteBytes(dir / over, oversize);
        Problem why;
        const std::size_t told = sink.messages.size();
        EXPECT_FALSE(doc.OnOpenDocument(dir / over, &why));
        EXPECT_EQ(why.kind, ProblemKind::TooLarge) << why.reason;
        EXPECT_EQ(why.width, w);
        EXPECT_EQ(why.height, h);
        ASSERT_EQ(sink.messages.size(), told + 1);
        const std::string size = "(" + std::to_string(w) + " x " + std::to_string(h) + " pixels)";
        EXPECT_NE(sink.messages.back().text.find("is too large to open " + size), std::string::npos)
            << sink.messages.back().text;
    }
    if (!missing.empty())
        GTEST_SKIP() << "no encoder installed for" << missing;
}

} // namespace
} // namespace lumora
