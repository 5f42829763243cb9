// From the user's command to the photo on the screen, against libjpeg-turbo's own decoder
// (djpeg) on the same file in the same run: opening a 24 MP baseline JPEG and an 18 MP
// progressive one, and Next Photo in a folder of 24 MP photos, with and without the neighbour
// read ahead while the user looks. The screen is an offscreen view of 849 x 566; reader processes
// work beside this one, so everything is timed by the clock on the wall. Prints the program's peak
// memory at the end.
#include "BenchSupport.h"

#include "document/CLumoraDoc.h"
#include "reading/PhotoReader.h"
#include "view/CLumoraView.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace lumora::bench {
namespace {

constexpr int kViewW = 849, kViewH = 566;
using Clock = std::chrono::steady_clock;

std::string Folder() {
    return std::filesystem::path(Photo24MP()).parent_path().string();
}

// 5184 x 3456 (18 MP), progressive, quality 100: the slow kind of JPEG to decode.
const std::string& Photo18MPProgressive() {
    static const std::string path = [] {
        const std::string p = Folder() + "/progressive18mp.jpg";
        BitmapPtr photo(FreeImage_Load(FIF_JPEG, Photo24MP().c_str(), 0));
        BitmapPtr scaled(FreeImage_Rescale(photo.get(), 5184, 3456, FILTER_BILINEAR));
        if (!scaled || !FreeImage_Save(FIF_JPEG, scaled.get(), p.c_str(), 100 | JPEG_PROGRESSIVE))
            std::abort();
        return p;
    }();
    return path;
}

void Djpeg(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>("djpeg"), const_cast<char*>("-outfile"), const_cast<char*>("/dev/null"),
                        const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0)
            std::abort();
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
void Djpeg24MP(benchmark::State& state) {
    Djpeg(state, Photo24MP());
}
void Djpeg18MPProgressive(benchmark::State& state) {
    Djpeg(state, Photo18MPProgressive());
}

// File > Open to the photo painted: the document's open, with the view's first look at a large
// JPEG painted when it comes, then the photo itself; timed to whichever is on screen first, to
// the full photo on screen, or on to the working image ready for the first edit.
enum class Until { FirstOnScreen, FullPhoto, Editable };
void OpenToScreen(benchmark::State& state, const std::string& path, Until until) {
    CLumoraDoc doc;
    CLumoraView view(&doc);
    view.resize(kViewW, kViewH);
    QImage screen(kViewW, kViewH, QImage::Format_RGB32);
    Clock::time_point seen;
    FirstLookWatch watch(doc, unsigned(kViewW),
                       [&] {
                           if (doc.Preview() && seen == Clock::time_point()) {
                               view.render(&screen);
                               seen = Clock::now();
                           }
                       });
    for (auto _ : state) {
        doc.PrepareImages();
        WarmUpReader();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        seen = Clock::time_point();
        const Clock::time_point start = Clock::now();
        doc.OnOpenDocument(path);
        view.render(&screen);
        if (until == Until::Editable && !doc.PrepareImages())
            state.SkipWithError("the working image was not had");
        const Clock::time_point end = until == Until::FirstOnScreen && seen != Clock::time_point() ? seen : Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
void OpenToScreen24MP(benchmark::State& state) {
    OpenToScreen(state, Photo24MP(), Until::FirstOnScreen);
}
void OpenToScreen18MPProgressive(benchmark::State& state) {
    OpenToScreen(state, Photo18MPProgressive(), Until::FirstOnScreen);
}
void OpenToFullPhoto24MP(benchmark::State& state) {
    OpenToScreen(state, Photo24MP(), Until::FullPhoto);
}
void OpenToFullPhoto18MPProgressive(benchmark::State& state) {
    OpenToScreen(state, Photo18MPProgressive(), Until::FullPhoto);
}
void OpenToEditable24MP(benchmark::State& state) {
    OpenToScreen(state, Photo24MP(), Until::Editable);
}
void OpenToEditable18MPProgressive(benchmark::State& state) {
    OpenToScreen(state, Photo18MPProgressive(), Until::Editable);
}

// Next Photo in a folder of three 24 MP photos, to the photo painted.
void NextPhoto(benchmark::State& state, bool readAhead) {
    for (const char* name : {"/b.jpg", "/c.jpg"})
        std::filesystem::copy_file(Photo24MP(), Folder() + name, std::filesystem::copy_options::skip_existing);
    CLumoraDoc doc;
    doc.OnOpenDocument(Photo24MP());
    CLumoraView view(&doc);
    view.resize(kViewW, kViewH);
    QImage screen(kViewW, kViewH, QImage::Format_RGB32);
    for (auto _ : state) {
        state.PauseTiming();
        doc.PrepareImages();
        if (readAhead)
            doc.ReadNeighbourAhead();
        WarmUpReader();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        state.ResumeTiming();
        doc.Browse(true);
        view.render(&screen);
    }
}
void NextPhoto24MP(benchmark::State& state) {
    NextPhoto(state, true);
}
void NextPhotoWithoutReadAhead24MP(benchmark::State& state) {
    NextPhoto(state, false);
}

BENCHMARK(Djpeg24MP)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(Djpeg18MPProgressive)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(OpenToScreen24MP)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(OpenToScreen18MPProgressive)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(OpenToFullPhoto24MP)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(OpenToFullPhoto18MPProgressive)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(OpenToEditable24MP)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(OpenToEditable18MPProgressive)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(NextPhoto24MP)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(NextPhotoWithoutReadAhead24MP)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rc = lumora::bench::RunWithRatios(argc, argv,
                                                {
                                                    {"OpenToScreen24MP", "Djpeg24MP"},
                                                    {"OpenToScreen18MPProgressive", "Djpeg18MPProgressive"},
                                                    {"OpenToFullPhoto24MP", "Djpeg24MP"},
                                                    {"OpenToFullPhoto18MPProgressive", "Djpeg18MPProgressive"},
                                                    {"OpenToEditable24MP", "Djpeg24MP"},
                                                    {"OpenToEditable18MPProgressive", "Djpeg18MPProgressive"},
                                                    {"NextPhoto24MP", "Djpeg24MP"},
                                                    {"NextPhotoWithoutReadAhead24MP", "Djpeg24MP"},
                                                });
    // The readers' own peaks are not to be had: a spawned child's count starts from this
    // process's at the time of the spawn.
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("\nPeak memory of the program (resident, all of the above): %ld MB\n", self.ru_maxrss / 1024);
    return rc;
}
