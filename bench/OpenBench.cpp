// Opening a 24 MP JPEG: our decode path and the document's open against
// FreeImage's bare load; our working-image read against MagickCore's bare read. The document's
// open and the working image read in the reader process against the same reads in this process.
// Saving it again: the document's save (metadata matched, encoded in memory,
// written beside the target, synced, renamed) against FreeImage's bare save.
#include "BenchSupport.h"

#include "document/CLumoraDoc.h"
#include "imaging/JpegEncoding.h"
#include "decoding/DecodeInPlace.h"
#include "decoding/MappedFile.h"
#include "decoding/PhotoDecoder.h"
#include "decoding/WorkingImage.h"
#include "reading/PhotoReader.h"
#include "protocol/BitmapMessage.h"

#include <chrono>
#include <thread>

#include <cstring>
#include <filesystem>
#include <unistd.h>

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
        benchmark::DoNotOptimize(r.ok() ? r->bitmap.get() : nullptr);
    }
}

// The reader's share of an open, in this process: the display bitmap into the memory file that
// carries it, decoded a band at a time into it as the reader does, and the usual way (FreeImage's
// bitmap, then copied); and the program's share, the bitmap taken out of the memory file.
void ReaderSideDirect(benchmark::State& state) {
    for (auto _ : state) {
        FilePtr f(std::fopen(Photo24MP().c_str(), "rb"));
        const MappedFile bytes(f.get());
        InPlaceDecode decode = DescribeForDecodeInPlace(f.get(), bytes);
        Problem problem;
        const int fd = decode.described.ok() && decode.described->bitmap && decode.inBands
                           ? wire::WriteBitmapDecodedInBands(decode.described->bitmap.get(), decode.inBands, problem)
                           : -1;
        if (fd < 0)
            std::abort();
        close(fd);
    }
}
void ReaderSideUsual(benchmark::State& state) {
    for (auto _ : state) {
        DecodeResult r = DecodePhoto(Photo24MP());
        Problem problem;
        const int fd = wire::WriteBitmap(r->bitmap.get(), problem);
        if (fd < 0)
            std::abort();
        close(fd);
    }
}
void ProgramSide(benchmark::State& state) {
    DecodeResult r = DecodePhoto(Photo24MP());
    Problem problem;
    const int fd = wire::WriteBitmap(r->bitmap.get(), problem);
    for (auto _ : state)
        benchmark::DoNotOptimize(wire::ReadBitmap(fd, problem).get());
    close(fd);
}

// The reads through the reader process, as a user meets them: the reader kept ready has had the
// time a user looks at a photo to come up (untimed), so the timing is the read itself. The work
// is done in another process, so these are timed by the clock on the wall.
void LookAtThePhoto(benchmark::State& state) {
    state.PauseTiming();
    WarmUpReader();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    state.ResumeTiming();
}

void OpenDocument(benchmark::State& state) {
    CLumoraDoc doc;
    for (auto _ : state) {
        LookAtThePhoto(state);
        benchmark::DoNotOptimize(doc.OnOpenDocument(Photo24MP()));
    }
}

// Back to back: each read also waits for its reader to come up.
void OpenDocumentColdReader(benchmark::State& state) {
    CLumoraDoc doc;
    for (auto _ : state) {
        state.PauseTiming();
        DiscardWarmReader();
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc.OnOpenDocument(Photo24MP()));
    }
}

void ReadWorkingImageInReader(benchmark::State& state) {
    for (auto _ : state) {
        LookAtThePhoto(state);
        ReadImageResult r = ReadWorkingImageOf(Photo24MP());
        benchmark::DoNotOptimize(r.ok() ? r->image.get() : nullptr);
    }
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
        benchmark::DoNotOptimize(r.ok() ? r->image.get() : nullptr);
    }
}

std::string SavedPath() {
    return (std::filesystem::path(Photo24MP()).parent_path() / "saved.jpg").string();
}

void FreeImageSave(benchmark::State& state) {
    BitmapPtr bitmap(FreeImage_Load(FIF_JPEG, Photo24MP().c_str(), 0));
    std::FILE* f = std::fopen(Photo24MP().c_str(), "rb");
    const int flags = JpegSaveFlags(EstimateJpegEncoding(f));
    std::fclose(f);
    for (auto _ : state)
        benchmark::DoNotOptimize(FreeImage_Save(FIF_JPEG, bitmap.get(), SavedPath().c_str(), flags));
}

void SaveDocument(benchmark::State& state) {
    CLumoraDoc doc;
    doc.OnOpenDocument(Photo24MP());
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.SavePhoto("saved.jpg", SavedPath()));
}

BENCHMARK(FreeImageLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DecodePhotoPath)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReaderSideDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReaderSideUsual)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ProgramSide)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(OpenDocumentColdReader)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(ReadWorkingImageInReader)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(MagickReadImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReadWorkingImagePath)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(FreeImageSave)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(SaveDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    return lumora::bench::RunWithRatios(argc, argv,
                                        {
                                            {"DecodePhotoPath", "FreeImageLoad"},
                                            {"ReaderSideDirect", "ReaderSideUsual"},
                                            {"ProgramSide", "FreeImageLoad"},
                                            {"OpenDocument", "FreeImageLoad"},
                                            {"OpenDocument", "DecodePhotoPath"},
                                            {"OpenDocumentColdReader", "DecodePhotoPath"},
                                            {"ReadWorkingImagePath", "MagickReadImage"},
                                            {"ReadWorkingImageInReader", "ReadWorkingImagePath"},
                                            {"SaveDocument", "FreeImageSave"},
                                        });
}
