// An edit and the copy into the display bitmap on a 24 MP photo, against the
// bare MagickCore operation on an image of the same size.
#include "BenchSupport.h"

#include "core/WorkerThread.h"
#include "document/CLumoraDoc.h"
#include "imaging/EditProgress.h"
#include "imaging/ExceptionScope.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEdits.h"
#include "reading/ReadWaiter.h"
#include "view/CLumoraView.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/resource.h>

namespace lumora::bench {
namespace {

constexpr int kViewW = 849, kViewH = 566; // the screen of the other benchmarks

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

// Every edit of the Photo menu, by the names the benchmarks carry.
const struct {
    CommandId id;
    const char* name;
    int iterations = 10; // the quick ones many times: the host is noisy
} kPhotoMenuEdits[] = {
    {CommandId::RotateRight, "RotateRight"},
    {CommandId::RotateLeft, "RotateLeft"},
    {CommandId::Flip, "Flip"},
    {CommandId::Flop, "Flop"},
    {CommandId::Sepia, "Sepia", 3},
    {CommandId::Negative, "Negative"},
    {CommandId::Contrast, "Contrast", 3},
    {CommandId::Equalize, "Equalize"},
    {CommandId::Normalize, "Normalize"},
    {CommandId::RgbToGray, "RgbToGray"},
    {CommandId::RgbToXyz, "RgbToXyz"},
    {CommandId::RgbToYcc, "RgbToYcc"},
    {CommandId::RgbToYiq, "RgbToYiq"},
    {CommandId::RgbToYuv, "RgbToYuv"},
    {CommandId::RgbToCmyk, "RgbToCmyk"},
    {CommandId::AddBorder, "AddBorder"},
    {CommandId::Sharpen, "Sharpen", 2},
    {CommandId::Blur, "Blur", 2},
    {CommandId::Emboss, "Emboss", 2},
    {CommandId::EdgeDetect, "EdgeDetect", 2},
    {CommandId::Swirl, "Swirl", 2},
    {CommandId::Wave, "Wave", 2},
    {CommandId::NoiseReduction, "NoiseReduction", 1},
    {CommandId::OilPaint, "OilPaint", 1},
};

// Page faults the timed part took, per iteration: fresh memory shows here whatever the host's
// speed of the moment (a fault a huge page, 96 for 192 MB).
struct FaultCount {
    long total = 0, at = 0;
    static long Now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    }
    void Start() { at = Now(); }
    void Stop() { total += Now() - at; }
    void Report(benchmark::State& state) const {
        state.counters["faults"] = benchmark::Counter(double(total), benchmark::Counter::kAvgIterations);
    }
};

// The document's view as the window has it, painting into a picture of the view's size.
struct Screen {
    CLumoraView view;
    QImage picture{kViewW, kViewH, QImage::Format_RGB32};
    explicit Screen(CLumoraDoc& doc) : view(&doc) { view.resize(kViewW, kViewH); }
    void Paint() { view.render(&picture); }
};

// What follows a paint when the user has pressed nothing yet (the view's idle step, and the blocks
// it makes ready for an edit's copy: a fraction of a second, less than a look at the photo).
void Settle(CLumoraDoc& doc) {
    doc.CatchUpBitmap();
    if (doc.PrepareImages())
        doc.OwnWorkingPixels();
    WaitUntilPixelMemoryReady();
}

// Key to screen: the edit as the user runs it, from the view's command (a copy that Escape can
// drop where the edit is not one quick pass, the edit thread) and the paint that shows it, from
// the photo as read and on screen (Undo, its paint and the idle step after it, not timed).
void EditToScreen(benchmark::State& state, CommandId id) {
    CLumoraDoc& doc = Document();
    Screen screen(doc);
    FaultCount faults;
    for (auto _ : state) {
        state.PauseTiming();
        doc.RestoreBaseline();
        screen.Paint();
        Settle(doc);
        const std::uint64_t before = doc.Revision();
        faults.Start();
        state.ResumeTiming();
        screen.view.OnCommand(id, true); // as the key gives it
        screen.Paint();
        state.PauseTiming();
        faults.Stop();
        if (doc.Revision() == before)
            std::abort(); // the edit must have been made
        state.ResumeTiming();
    }
    faults.Report(state);
    doc.RestoreBaseline(); // the next benchmark starts from the photo as read
    Settle(doc);
}

// The same edit as the bare library call on a copy of the photo as read, whose pixels are its
// own before the clock starts.
void EditBare(benchmark::State& state, CommandId id) {
    const PhotoEdit* edit = FindPhotoEdit(id);
    if (!edit)
        std::abort();
    FaultCount faults;
    for (auto _ : state) {
        state.PauseTiming();
        ImagePtr image = ReferenceImage();
        ExceptionScope error;
        if (!GetAuthenticPixels(image.get(), 0, 0, 1, 1, error.get())) // unshares the pixel cache
            std::abort();
        faults.Start();
        state.ResumeTiming();
        Problem problem;
        if (edit->inPlace)
            benchmark::DoNotOptimize(edit->inPlace(image.get(), problem));
        else
            benchmark::DoNotOptimize(edit->replacing(image.get(), problem).get());
        state.PauseTiming();
        faults.Stop();
        image.reset();
        state.ResumeTiming();
    }
    faults.Report(state);
}

// The first edit after an open, to the screen: the photo opened, painted and settled (not
// timed), then the edit and its paint. One document and view throughout, as the program has.
void FirstEditToScreenAfterOpen(benchmark::State& state, CommandId id) {
    auto doc = std::make_unique<CLumoraDoc>();
    auto screen = std::make_unique<Screen>(*doc);
    for (auto _ : state) {
        state.PauseTiming();
        WarmUpReader(); // as the view's step after the last paint does
        if (!doc->OnOpenDocument(Photo24MP()))
            std::abort();
        screen->Paint();
        Settle(*doc);
        const std::uint64_t before = doc->Revision();
        state.ResumeTiming();
        screen->view.OnCommand(id, true);
        screen->Paint();
        state.PauseTiming();
        if (doc->Revision() == before)
            std::abort();
        doc->RestoreBaseline(); // nothing to ask about at the next open
        state.ResumeTiming();
    }
    screen.reset();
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
// In place, and on a copy.
BENCHMARK_CAPTURE(FirstEditToScreenAfterOpen, Negative, CommandId::Negative)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(FirstEditToScreenAfterOpen, Sepia, CommandId::Sepia)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(OilPaintStopped)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::vector<std::pair<std::string, std::string>> ratios = {
        {"DocNegateAndSync", "MagickNegate"},
        {"DocFirstNegateAfterOpen", "MagickNegate"},
        {"DocFirstNegateAfterOpen", "DocNegateAndSync"},
        {"DocFlipAndSync", "MagickFlip"},
        {"DocSynchronize", "MagickExportPixels"},
        {"SharpenAllProcessors", "SharpenOneProcessor"},
        {"OilPaintStopped", "OilPaintWhole"},
    };
    // Every edit of the Photo menu, bare and as the user runs it, to the screen.
    for (const auto& edit : lumora::bench::kPhotoMenuEdits) {
        const std::string bare = std::string("EditBare/") + edit.name,
                          ours = std::string("EditToScreen/") + edit.name;
        for (const auto& [name, run] :
             {std::pair{bare, &lumora::bench::EditBare}, std::pair{ours, &lumora::bench::EditToScreen}})
            benchmark::RegisterBenchmark(name.c_str(), run, edit.id)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(edit.iterations)
                ->UseRealTime();
        ratios.emplace_back(ours, bare);
    }
    for (const char* edit : {"Negative", "Sepia"})
        ratios.emplace_back(std::string("FirstEditToScreenAfterOpen/") + edit, std::string("EditToScreen/") + edit);
    return lumora::bench::RunWithRatios(argc, argv, ratios);
}
