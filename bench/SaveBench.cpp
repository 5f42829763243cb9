// What a save costs now that it keeps everything: a turned 24 MP JPEG saved without loss against
// jpegtran's own turn of the file; a 16-bit RGBA photo saved as PNG (encoded from the working
// image, its metadata carried over, written beside the target and renamed) against MagickCore's
// bare write of the same working image.
#include "BenchSupport.h"

#include "document/CLumoraDoc.h"
#include "imaging/PhotoEdits.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace lumora::bench {
namespace {

std::string Beside(const char* name) {
    return (std::filesystem::path(Photo24MP()).parent_path() / name).string();
}

void JpegtranRotate90(benchmark::State& state) {
    const std::string command = "jpegtran -copy all -rotate 90 '" + Photo24MP() + "' > '" + Beside("jt.jpg") + "'";
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
}

void LosslessSaveTurned(benchmark::State& state) {
    CLumoraDoc doc;
    doc.OnOpenDocument(Photo24MP());
    doc.ApplyEdit(*FindPhotoEdit(CommandId::RotateRight));
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.SavePhoto("turned.jpg", Beside("turned.jpg")));
}

// 3000 x 2000 at 16 bits a channel with alpha, made once.
const std::string& Photo16Bits() {
    static const std::string path = [] {
        BitmapPtr b(FreeImage_AllocateT(FIT_RGBA16, 3000, 2000));
        for (unsigned y = 0; y < 2000; ++y) {
            auto* p = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(b.get(), int(y)));
            for (unsigned x = 0; x < 3000; ++x)
                p[x] = FIRGBA16{WORD(x * 21 + y), WORD(y * 32), WORD((x * y) & 0xFFFF), WORD(65535 - x * 7)};
        }
        const std::string at = Beside("sixteen.png");
        FreeImage_Save(FIF_PNG, b.get(), at.c_str(), PNG_Z_BEST_SPEED);
        return at;
    }();
    return path;
}

void MagickWrite16Bits(benchmark::State& state) {
    CLumoraDoc doc;
    doc.OnOpenDocument(Photo16Bits());
    doc.PrepareImages();
    ImageInfo* info = AcquireImageInfo();
    Image* image = CloneImage(doc.m_pImage.get(), 0, 0, MagickTrue, &doc.m_pImage->exception);
    const std::string to = "png:" + Beside("magick16.png");
    std::strncpy(image->filename, to.c_str(), MaxTextExtent - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteImage(info, image));
    DestroyImage(image);
    DestroyImageInfo(info);
}

void Save16Bits(benchmark::State& state) {
    CLumoraDoc doc;
    doc.OnOpenDocument(Photo16Bits());
    doc.PrepareImages();
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.SavePhoto("ours16.png", Beside("ours16.png")));
}

BENCHMARK(JpegtranRotate90)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(LosslessSaveTurned)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(MagickWrite16Bits)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(Save16Bits)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    return lumora::bench::RunWithRatios(argc, argv,
                                        {
                                            {"LosslessSaveTurned", "JpegtranRotate90"},
                                            {"Save16Bits", "MagickWrite16Bits"},
                                        });
}
