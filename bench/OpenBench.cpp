// Opening a 24 MP JPEG: our decode path and the document's open against
// FreeImage's bare load; our working-image read against MagickCore's bare read.
#include "BenchSupport.h"

#include "document/CLumoraDoc.h"
#include "imaging/PhotoDecoder.h"
#include "imaging/WorkingImage.h"

#include <cstring>
#include <filesystem>

namespace lumora::bench {
namespace {

void FreeImageLoad(benchmark::State& state) {
    for (auto _ : state) {
        BitmapPtr bitmap(FreeImage_Load(FIF_JPEG, Photo24MP().c_str(), 0));
        benchmark::DoNotOptimize(bitmap.get());
    }
}

void DecodePhotoPath(benchmark::State& state) {
    for (auto _ : state) {
        DecodeResult r = DecodePhoto(Photo24MP());
        benchmark::DoNotOptimize(r.bitmap.get());
    }
}

void OpenDocument(benchmark::State& state) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(Photo24MP()).parent_path());
    CLumoraDoc doc;
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.OnOpenDocument(Photo24MP()));
    std::filesystem::current_path(previous);
}

void MagickReadImage(benchmark::State& state) {
    ImageInfo* info = AcquireImageInfo();
    std::strncpy(info->filename, Photo24MP().c_str(), MaxTextExtent - 1);
    ExceptionInfo* error = AcquireExceptionInfo();
    for (auto _ : state) {
        ImagePtr image(ReadImage(info, error));
        benchmark::DoNotOptimize(image.get());
    }
    DestroyExceptionInfo(error);
    DestroyImageInfo(info);
}

void ReadWorkingImagePath(benchmark::State& state) {
    for (auto _ : state) {
        ReadImageResult r = ReadWorkingImage(Photo24MP());
        benchmark::DoNotOptimize(r.image.get());
    }
}

BENCHMARK(FreeImageLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DecodePhotoPath)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MagickReadImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReadWorkingImagePath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    return lumora::bench::RunWithRatios(argc, argv, {
        {"DecodePhotoPath", "FreeImageLoad"},
        {"OpenDocument", "FreeImageLoad"},
        {"ReadWorkingImagePath", "MagickReadImage"},
    });
}
