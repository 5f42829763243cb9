// An edit and the copy into the display bitmap on a 24 MP photo, against the
// bare MagickCore operation on an image of the same size.
#include "BenchSupport.h"

#include "core/WorkerThread.h"
#include "document/CLumoraDoc.h"
#include "imaging/EditProgress.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEdits.h"
#include "imaging/PixelMemory.h"
#include "reading/ReadWaiter.h"
#include "view/CLumoraView.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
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
    return ops::Clone(Document().Baseline(), problem);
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

// The first edit after an open: the photo freshly read and prepared, with the view's idle step
// after the first paint (not timed), then Negative.
void DocFirstNegateAfterOpen(benchmark::State& state) {
    std::unique_ptr<CLumoraDoc> doc;
    for (auto _ : state) {
        state.PauseTiming();
        doc.reset();
        doc = std::make_unique<CLumoraDoc>();
        if (!doc->OnOpenDocument(Photo24MP()) || !doc->PrepareImages() || !doc->OwnWorkingPixels())
            std::abort();
        WaitUntilPixelMemoryReady();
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
    void Report(benchmark::State& state, const char* name = "faults") const {
        state.counters[name] = benchmark::Counter(double(total), benchmark::Counter::kAvgIterations);
    }
};

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Ours and the reference timed in turn within each iteration, which goes first alternating: a
// slow spell of the host then falls on both sides of a pair instead of on one benchmark. The
// ratio reported is the median of the pairs' ratios.
struct Pairs {
    std::vector<double> ours, reference;
    bool oursFirst = false;
    template <typename Ours, typename Reference>
    void Time(benchmark::State& state, Ours timeOurs, Reference timeReference) {
        double a = 0, b = 0;
        if (oursFirst) {
            a = timeOurs();
            b = timeReference();
        } else {
            b = timeReference();
            a = timeOurs();
        }
        oursFirst = !oursFirst;
        ours.push_back(a);
        reference.push_back(b);
        state.SetIterationTime(a);
    }
    void Report(benchmark::State& state) const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (reference[i] > 0)
                ratios.push_back(ours[i] / reference[i]);
        state.counters["reference_ms"] = Median(reference) * 1e3;
        state.counters["ratio"] = Median(ratios);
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
// it makes ready for an edit's copy: a fraction of a second, less than a look at the photo), and
// the moment before a key: nobody presses one within 50 ms of seeing the photo, and by then the
// image library's OpenMP threads have stopped spinning for work (they would take a core from
// whatever is timed next).
void Settle(CLumoraDoc& doc) {
    doc.CatchUpBitmap();
    if (doc.PrepareImages())
        doc.OwnWorkingPixels();
    WaitUntilPixelMemoryReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The photo as read back on screen: Undo, its paint and the idle step after it.
void BackToPhotoAsRead(CLumoraDoc& doc, Screen& screen) {
    doc.RestoreBaseline();
    screen.Paint();
    Settle(doc);
}

// Key to screen: the edit as the user runs it, from the view's command (a copy that Escape can
// drop where the edit is not one quick pass, the edit thread) and the paint that shows it.
double TimeToScreen(CLumoraDoc& doc, Screen& screen, CommandId id, FaultCount& faults) {
    const std::uint64_t before = doc.Revision();
    faults.Start();
    const auto start = Clock::now();
    screen.view.OnCommand(id, true); // as the key gives it
    screen.Paint();
    const double seconds = SecondsSince(start);
    faults.Stop();
    if (doc.Revision() == before)
        std::abort(); // the edit must have been made
    return seconds;
}

// The same edit as the bare library call, on the very pixels the program edits: the working
// image of the photo as read, whose pixels are its own. With a copy of its own instead, one run
// had our edits take 16 ms throughout where the bare call's copies took 10; on the same pixels
// that cannot be. The document is not told: the next BackToPhotoAsRead puts the photo back.
double TimeBare(CLumoraDoc& doc, CommandId id, FaultCount& faults) {
    const PhotoEdit* edit = FindPhotoEdit(id);
    if (!edit)
        std::abort();
    // Behind the document's back, on purpose (see above).
    Image* image = const_cast<Image*>(doc.WorkingImage());
    faults.Start();
    const auto start = Clock::now();
    Problem problem;
    if (edit->inPlace)
        benchmark::DoNotOptimize(edit->inPlace(image, problem));
    else
        benchmark::DoNotOptimize(edit->replacing(image, problem).get());
    const double seconds = SecondsSince(start);
    faults.Stop();
    return seconds;
}

// Each from the photo as read and on screen (not timed).
void EditToScreen(benchmark::State& state, CommandId id) {
    CLumoraDoc& doc = Document();
    Screen screen(doc);
    FaultCount faults;
    for (auto _ : state) {
        BackToPhotoAsRead(doc, screen);
        state.SetIterationTime(TimeToScreen(doc, screen, id, faults));
    }
    faults.Report(state);
    BackToPhotoAsRead(doc, screen); // the next benchmark starts from the photo as read
}

void EditBare(benchmark::State& state, CommandId id) {
    CLumoraDoc& doc = Document();
    Screen screen(doc);
    FaultCount faults;
    for (auto _ : state) {
        BackToPhotoAsRead(doc, screen);
        state.SetIterationTime(TimeBare(doc, id, faults));
    }
    faults.Report(state);
    BackToPhotoAsRead(doc, screen);
}

// Both in each iteration.
void EditPaired(benchmark::State& state, CommandId id) {
    CLumoraDoc& doc = Document();
    Screen screen(doc);
    FaultCount faults, bareFaults;
    Pairs pairs;
    for (auto _ : state)
        pairs.Time(
            state,
            [&] {
                BackToPhotoAsRead(doc, screen);
                return TimeToScreen(doc, screen, id, faults);
            },
            [&] {
                BackToPhotoAsRead(doc, screen);
                return TimeBare(doc, id, bareFaults);
            });
    faults.Report(state);
    bareFaults.Report(state, "reference_faults");
    pairs.Report(state);
    BackToPhotoAsRead(doc, screen);
}

// The first edit after an open, to the screen: the photo opened, painted and settled (not
// timed), then the edit and its paint.
void OpenOnScreen(CLumoraDoc& doc, Screen& screen) {
    doc.RestoreBaseline(); // nothing to ask about at the next open
    WarmUpReader();        // as the view's step after the last paint does
    if (!doc.OnOpenDocument(Photo24MP()))
        std::abort();
    screen.Paint();
    Settle(doc);
}

// One document and view throughout, as the program has.
void FirstEditToScreenAfterOpen(benchmark::State& state, CommandId id) {
    auto doc = std::make_unique<CLumoraDoc>();
    auto screen = std::make_unique<Screen>(*doc);
    FaultCount faults;
    for (auto _ : state) {
        OpenOnScreen(*doc, *screen);
        state.SetIterationTime(TimeToScreen(*doc, *screen, id, faults));
    }
    faults.Report(state);
    screen.reset();
}

// The first after an open and a later one in each iteration.
void FirstEditPaired(benchmark::State& state, CommandId id) {
    auto doc = std::make_unique<CLumoraDoc>();
    auto screen = std::make_unique<Screen>(*doc);
    FaultCount faults, laterFaults;
    OpenOnScreen(*doc, *screen);
    Pairs pairs;
    for (auto _ : state)
        pairs.Time(
            state,
            [&] {
                OpenOnScreen(*doc, *screen);
                return TimeToScreen(*doc, *screen, id, faults);
            },
            [&] {
                BackToPhotoAsRead(*doc, *screen);
                return TimeToScreen(*doc, *screen, id, laterFaults);
            });
    faults.Report(state);
    laterFaults.Report(state, "reference_faults");
    pairs.Report(state);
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
BENCHMARK(OilPaintStopped)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// The benchmarks of one edit, each timed by the clock it sets.
void Register(const std::string& name, void (*run)(benchmark::State&, CommandId), CommandId id, int iterations) {
    benchmark::RegisterBenchmark(name.c_str(), run, id)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations)
        ->UseManualTime();
}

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
    // Every edit of the Photo menu, bare and as the user runs it, to the screen; and both in
    // each iteration.
    using namespace lumora::bench;
    for (const auto& edit : kPhotoMenuEdits) {
        const std::string name = edit.name, bare = "EditBare/" + name, ours = "EditToScreen/" + name;
        Register(bare, &EditBare, edit.id, edit.iterations);
        Register(ours, &EditToScreen, edit.id, edit.iterations);
        // Pairs twice as many: their median is the figure, and a long edit's few iterations are
        // most at the mercy of the host.
        Register("EditPaired/" + name, &EditPaired, edit.id, std::max(3, 2 * edit.iterations));
        ratios.emplace_back(ours, bare);
    }
    // The first edit after an open, in place and on a copy; alone, and against a later one in
    // each iteration.
    for (const auto& [id, name] : {std::pair{lumora::CommandId::Negative, std::string("Negative")},
                                   std::pair{lumora::CommandId::Sepia, std::string("Sepia")}}) {
        const std::string first = "FirstEditToScreenAfterOpen/" + name;
        Register(first, &FirstEditToScreenAfterOpen, id, 10);
        Register("FirstEditPaired/" + name, &FirstEditPaired, id, 20);
        ratios.emplace_back(first, "EditToScreen/" + name);
    }
    return lumora::bench::RunWithRatios(argc, argv, ratios);
}
