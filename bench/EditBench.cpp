// An edit and the copy into the display bitmap on a 24 MP photo, against the
// bare MagickCore operation on an image of the same size.
#include "BenchSupport.h"

#include "core/WorkerThread.h"
#include "document/CLumoraDoc.h"
#include "imaging/EditProgress.h"
#include "imaging/ExceptionScope.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEdits.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumora::bench {
namespace {

// The photo opened and prepared, as after the first paint.
CLumoraDoc& Document() {
    static CLumoraDoc* doc = [] {
        auto* d = new CLumoraDoc;
        if (!d->OnOpenDocument(Photo24MP()) || !d->PrepareImages() || !d->Synchronize())
            std::abort();
        return d;
    }();
    return *doc;
}

ImagePtr ReferenceImage() {
    Problem problem;
    return ops::Clone(Document().m_pBaseline.get(), problem);
}

void MagickNegate(benchmark::State& state) {
    ImagePtr image = ReferenceImage();
    for (auto _ : state)
        benchmark::DoNotOptimize(NegateImage(image.get(), MagickFalse));
}

void DocNegateAndSync(benchmark::State& state) {
    CLumoraDoc& doc = Document();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            doc.EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); }));
}

// The first edit after an open: the photo freshly read and prepared (not timed), then Negative.
void DocFirstNegateAfterOpen(benchmark::State& state) {
    std::unique_ptr<CLumoraDoc> doc;
    for (auto _ : state) {
        state.PauseTiming();
        doc.reset();
        doc = std::make_unique<CLumoraDoc>();
        if (!doc->OnOpenDocument(Photo24MP()) || !doc->PrepareImages())
            std::abort();
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            doc->EditInPlace([](Image* i, Problem& r) { return ops::Negate(i, false, r); }));
    }
}

void MagickFlip(benchmark::State& state) {
    ImagePtr image = ReferenceImage();
    ExceptionInfo* error = AcquireExceptionInfo();
    for (auto _ : state) {
        ImagePtr flipped(FlipImage(image.get(), error));
        benchmark::DoNotOptimize(flipped.get());
    }
    DestroyExceptionInfo(error);
}

void DocFlipAndSync(benchmark::State& state) {
    CLumoraDoc& doc = Document();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            doc.EditReplacing([](const Image* i, Problem& r) { return ops::Flip(i, r); }));
}

// MagickCore's own export of 8-bit BGR pixels: what Synchronize does, without
// the bottom-up rows and the bitmap's pitch.
void MagickExportPixels(benchmark::State& state) {
    ImagePtr image = ReferenceImage();
    std::vector<unsigned char> pixels(image->columns * image->rows * 3);
    ExceptionInfo* error = AcquireExceptionInfo();
    for (auto _ : state)
        benchmark::DoNotOptimize(ExportImagePixels(image.get(), 0, 0, image->columns, image->rows, "BGR",
                                                   CharPixel, pixels.data(), error));
    DestroyExceptionInfo(error);
}

void DocSynchronize(benchmark::State& state) {
    CLumoraDoc& doc = Document();
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.Synchronize());
}

// Photo > Sharpen on a 6 MP part of the photo, on one processor and on all of them (what the
// program sets): MagickCore's threads must pay for themselves.
void Sharpen(benchmark::State& state, bool allProcessors) {
    ImagePtr whole = ReferenceImage();
    ExceptionInfo* error = AcquireExceptionInfo();
    const RectangleInfo part{3000, 2000, 0, 0};
    ImagePtr image(CropImage(whole.get(), &part, error));
    const MagickSizeType threads = GetMagickResourceLimit(ThreadResource);
    SetMagickResourceLimit(ThreadResource, allProcessors ? threads : 1);
    for (auto _ : state) {
        Problem problem;
        benchmark::DoNotOptimize(ops::Sharpen(image.get(), 1.2, problem));
    }
    SetMagickResourceLimit(ThreadResource, threads);
    DestroyExceptionInfo(error);
}
void SharpenOneProcessor(benchmark::State& state) {
    Sharpen(state, false);
}
void SharpenAllProcessors(benchmark::State& state) {
    Sharpen(state, true);
}

// Photo > Oil Paint on the whole photo, and the same stopped the way Escape stops it: the time
// from the request to the edit's end, when the photo is as it was.
void OilPaintWhole(benchmark::State& state) {
    ImagePtr image = ReferenceImage();
    for (auto _ : state) {
        Problem problem;
        benchmark::DoNotOptimize(ops::OilPaint(image.get(), 2, problem));
    }
}
void OilPaintStopped(benchmark::State& state) {
    ImagePtr image = ReferenceImage();
    WorkerThread thread;
    for (auto _ : state) {
        EditProgress progress(image.get(), true);
        Problem problem;
        auto result = thread.Run([&] { return ops::OilPaint(image.get(), 2, problem); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto asked = std::chrono::steady_clock::now();
        progress.StopRequest() = true;
        if (result.get())
            std::abort(); // it must have stopped
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    }
}

// The edits of the image itself, by the names the benchmarks carry.
const struct {
    CommandId id;
    const char* name;
} kInPlaceEdits[] = {
    {CommandId::Sepia, "Sepia"},         {CommandId::Negative, "Negative"},
    {CommandId::Contrast, "Contrast"},   {CommandId::Equalize, "Equalize"},
    {CommandId::Normalize, "Normalize"}, {CommandId::RgbToGray, "RgbToGray"},
    {CommandId::RgbToXyz, "RgbToXyz"},   {CommandId::RgbToYcc, "RgbToYcc"},
    {CommandId::RgbToYiq, "RgbToYiq"},   {CommandId::RgbToYuv, "RgbToYuv"},
    {CommandId::RgbToCmyk, "RgbToCmyk"},
};

// The edits of the image itself, which run to their end once begun: each from the photo as read
// (Undo first, not timed), its copy to the screen included.
void InPlaceEdit(benchmark::State& state, CommandId id) {
    CLumoraDoc& doc = Document();
    const PhotoEdit* edit = FindPhotoEdit(id);
    if (!edit || !edit->inPlace)
        std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        doc.RestoreBaseline();
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc.ApplyEdit(*edit));
    }
    doc.RestoreBaseline(); // the next benchmark starts from the photo as read
}

// The same edits as the bare library call on a copy of the photo as read, whose pixels are its
// own before the clock starts: what InPlaceEdit adds to it is the copy that lets Escape stop the
// edit, the edit thread and the copy to the screen.
void InPlaceEditBare(benchmark::State& state, CommandId id) {
    const PhotoEdit* edit = FindPhotoEdit(id);
    if (!edit || !edit->inPlace)
        std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        ImagePtr image = ReferenceImage();
        ExceptionScope error;
        if (!GetAuthenticPixels(image.get(), 0, 0, 1, 1, error.get())) // unshares the pixel cache
            std::abort();
        state.ResumeTiming();
        Problem problem;
        benchmark::DoNotOptimize(edit->inPlace(image.get(), problem));
        state.PauseTiming();
        image.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(MagickNegate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DocNegateAndSync)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DocFirstNegateAfterOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(MagickFlip)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DocFlipAndSync)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MagickExportPixels)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DocSynchronize)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// All first: MagickCore never raises its thread count above OpenMP's, which one thread lowers.
BENCHMARK(SharpenAllProcessors)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(SharpenOneProcessor)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(OilPaintWhole)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(OilPaintStopped)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> ratios = {
        {"DocNegateAndSync", "MagickNegate"},
        {"DocFirstNegateAfterOpen", "MagickNegate"},
        {"DocFirstNegateAfterOpen", "DocNegateAndSync"},
        {"DocFlipAndSync", "MagickFlip"},
        {"DocSynchronize", "MagickExportPixels"},
        {"SharpenAllProcessors", "SharpenOneProcessor"},
        {"OilPaintStopped", "OilPaintWhole"},
    };
    // Each in-place edit, bare and as the user runs it.
    for (const auto& edit : lumora::bench::kInPlaceEdits) {
        const std::string bare = std::string("InPlaceEditBare/") + edit.name,
                          ours = std::string("InPlaceEdit/") + edit.name;
        for (const auto& [name, run] :
             {std::pair{bare, &lumora::bench::InPlaceEditBare}, std::pair{ours, &lumora::bench::InPlaceEdit}})
            benchmark::RegisterBenchmark(name.c_str(), run, edit.id)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3)
                ->UseRealTime();
        ratios.emplace_back(ours, bare);
    }
    return lumora::bench::RunWithRatios(argc, argv, ratios);
}
