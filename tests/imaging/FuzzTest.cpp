// Damaged files of several formats, made deterministically from valid ones:
// decoding and reading must neither crash nor come back empty-handed without
// a reason.
#include "HostileCorpus.h"
#include "TestSupport.h"
#include "decoding/PhotoDecoder.h"
#include "decoding/WorkingImage.h"

#include <gtest/gtest.h>

#include <random>

namespace lumora {
namespace {

using test::TempDir;

TEST(Fuzz, DamagedFilesDecodeOrExplain) {
    TempDir dir;
    BitmapPtr colour = test::MakeBitmap(24, 16, [](int x, int y) {
        return test::Rgb{x * 10, y * 15, (x + y) * 5};
    });
    BitmapPtr grey(FreeImage_ConvertToGreyscale(colour.get()));
    // FreeImage writes GIFs and run-length BMPs from 8-bit palette bitmaps, so those seeds are
    // built from this one and not from colour.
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
    // A fixed seed gives the same sequence on each run, so a failure's seed name and round are
    // enough to reproduce it. The seeds share this one generator: adding or reordering an entry
    // changes the damage done to those after it.
    std::mt19937 random(20240611);
    // Every damaged file gets this one name, so for seven of the eight seeds the extension
    // disagrees with the content.
    const std::string damaged = dir / "damaged.jpg";
    int decoded = 0, refused = 0;
    for (const auto& seed : seeds) {
        test::SaveFile(seed.bitmap, seed.format, dir / seed.name, seed.flags);
        const std::vector<std::uint8_t> valid = test::ReadBytes(dir / seed.name);
        for (int round = 0; round < 40; ++round) {
            // Each round damages the valid bytes afresh, so damage does not pile up from round to
            // round.
            test::WriteBytes(damaged, corpus::Mutate(valid, random));
            DecodeResult d = DecodePhoto(damaged);
            if (d.ok())
                EXPECT_NE(d->bitmap, nullptr) << seed.name << " " << round;
            else
                EXPECT_FALSE(d.problem().reason.empty()) << seed.name << " " << round;
            ReadImageResult r = ReadWorkingImage(damaged);
            if (r.ok())
                EXPECT_TRUE(r->image || r->fromDisplayBitmap) << seed.name << " " << round;
            else
                EXPECT_FALSE(r.problem().reason.empty()) << seed.name << " " << round;
            (d.ok() ? decoded : refused) += 1;
        }
    }
    // The damage must be real enough that both outcomes occur.
    EXPECT_GT(decoded, 20);
    // The counts follow DecodePhoto alone, over 8 seeds of 40 rounds, 320 files in all;
    // ReadWorkingImage may judge a file differently.
    EXPECT_GT(refused, 20);
}

} // namespace
} // namespace lumora
