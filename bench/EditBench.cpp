// An edit and the copy into the display bitmap on a 24 MP photo, against the
// bare MagickCore operation on an image of the same size.
#include "BenchSupport.h"

#include "core/WorkerThread.h"
#include "document/CLumoraDoc.h"
#include "imaging/EditProgress.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEdits.h"

#include <chrono>
#include <memory>
#include <thread>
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

// The edits of the image itself, which run to their end once begun: each from the photo as read
// (Undo first, not timed), its copy to the screen included.
void InPlaceEdit(benchmark::State& state) {
    CLumoraDoc& doc = Document();
    const PhotoEdit* edit = FindPhotoEdit(static_cast<CommandId>(state.range(0)));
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
BENCHMARK(InPlaceEdit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->ArgName("command")
    ->Args({ToInt(CommandId::Sepia)})
    ->Args({ToInt(CommandId::Negative)})
    ->Args({ToInt(CommandId::Contrast)})
    ->Args({ToInt(CommandId::Equalize)})
    ->Args({ToInt(CommandId::Normalize)})
    ->Args({ToInt(CommandId::RgbToGray)})
    ->Args({ToInt(CommandId::RgbToXyz)})
    ->Args({ToInt(CommandId::RgbToYcc)})
    ->Args({ToInt(CommandId::RgbToYiq)})
    ->Args({ToInt(CommandId::RgbToYuv)})
    ->Args({ToInt(CommandId::RgbToCmyk)});
BENCHMARK(OilPaintWhole)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(OilPaintStopped)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    return lumora::bench::RunWithRatios(argc, argv,
                                        {
                                            {"DocNegateAndSync", "MagickNegate"},
                                            {"DocFirstNegateAfterOpen", "MagickNegate"},
                                            {"DocFirstNegateAfterOpen", "DocNegateAndSync"},
                                            {"DocFlipAndSync", "MagickFlip"},
                                            {"DocSynchronize", "MagickExportPixels"},
                                            {"SharpenAllProcessors", "SharpenOneProcessor"},
                                            {"OilPaintStopped", "OilPaintWhole"},
                                        });
}
