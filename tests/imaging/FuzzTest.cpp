// Damaged files of several formats, made deterministically from valid ones:
// decoding and reading must neither crash nor come back empty-handed without
// a reason.
#include "TestSupport.h"
#include "imaging/PhotoDecoder.h"
#include "imaging/WorkingImage.h"

#include <gtest/gtest.h>

#include <random>

namespace lumora {
namespace {

using test::TempDir;

std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> bytes, std::mt19937& random) {
    switch (random() % 4) {
    case 0: // truncate
        bytes.resize(random() % (bytes.size() + 1));
        break;
    case 1: // flip a few bytes, most of them in the header
        for (int i = 0, n = 1 + int(random() % 8); i < n && !bytes.empty(); ++i) {
            const std::size_t limit = random() % 2 ? std::min<std::size_t>(bytes.size(), 64) : bytes.size();
            bytes[random() % limit] = std::uint8_t(random());
        }
        break;
    case 2: // overwrite a run with extreme values
        if (!bytes.empty()) {
            const std::size_t at = random() % bytes.size();
            const std::uint8_t value = random() % 2 ? 0xFF : 0x00;
            for (std::size_t i = at; i < std::min(bytes.size(), at + 1 + random() % 8); ++i)
                bytes[i] = value;
        }
        break;
    default: // duplicate a slice into the middle
        if (bytes.size() > 8) {
            const std::size_t from = random() % bytes.size();
            const std::size_t length = std::min<std::size_t>(bytes.size() - from, 1 + random() % 32);
            const std::vector<std::uint8_t> slice(bytes.begin() + long(from),
                                                  bytes.begin() + long(from + length));
            bytes.insert(bytes.begin() + long(random() % bytes.size()), slice.begin(), slice.end());
        }
        break;
    }
    return bytes;
}

TEST(Fuzz, DamagedFilesDecodeOrExplain) {
    TempDir dir;
    BitmapPtr colour = test::MakeBitmap(24, 16, [](int x, int y) {
        return test::Rgb{x * 10, y * 15, (x + y) * 5};
    });
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    BitmapPtr palette(FreeImage_ColorQuantize(colour.get(), FIQ_WUQUANT));
    const struct {
        const char* name;
        FIBITMAP* bitmap;
        FREE_IMAGE_FORMAT format;
        int flags;
    } seeds[] = {
        {"seed.jpg", colour.get(), FIF_JPEG, 0},  {"seed.png", palette.get(), FIF_PNG, 0},
        {"seed.bmp", colour.get(), FIF_BMP, 0},   {"seed.gif", palette.get(), FIF_GIF, 0},
        {"seed.tif", colour.get(), FIF_TIFF, 0},  {"seed.pgm", grey.get(), FIF_PGMRAW, 0},
        {"seed.tga", colour.get(), FIF_TARGA, 0}, {"seed.rle.bmp", palette.get(), FIF_BMP, BMP_SAVE_RLE},
    };
    std::mt19937 random(20240611);
    const std::string damaged = dir / "damaged.jpg";
    int decoded = 0, refused = 0;
    for (const auto& seed : seeds) {
        test::SaveFile(seed.bitmap, seed.format, dir / seed.name, seed.flags);
        const std::vector<std::uint8_t> valid = test::ReadBytes(dir / seed.name);
        for (int round = 0; round < 40; ++round) {
            test::WriteBytes(damaged, Mutate(valid, random));
            DecodeResult d = DecodePhoto(damaged);
            EXPECT_EQ(d.kind == ProblemKind::None, d.bitmap != nullptr) << seed.name << " " << round;
            if (!d.bitmap) {
                EXPECT_FALSE(d.reason.empty()) << seed.name << " " << round;
            }
            ReadImageResult r = ReadWorkingImage(damaged);
            EXPECT_EQ(r.kind == ProblemKind::None, r.image != nullptr) << seed.name << " " << round;
            if (!r.image) {
                EXPECT_FALSE(r.reason.empty()) << seed.name << " " << round;
            }
            (d.bitmap ? decoded : refused) += 1;
        }
    }
    // The damage must be real enough that both outcomes occur.
    EXPECT_GT(decoded, 20);
    EXPECT_GT(refused, 20);
}

} // namespace
} // namespace lumora
