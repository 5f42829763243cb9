// The first paint of a 24 MP JPEG with an Adobe RGB profile against the same photo without one:
// open to the photo on the screen (an offscreen view of 849 x 566), the reader's decode and
// profile check, the reduction and, with the profile, its conversion to the screen's colours; and
// the repaint at a new size alone. Timed by the clock on the wall, as the reader works beside this
// process; the ratio is the median of pairs timed in turns (the "ratio" counter).
#include "BenchSupport.h"

#include "document/CLumoraDoc.h"
#include "reading/PhotoReader.h"
#include "view/CLumoraView.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace lumora::bench {
namespace {

constexpr int kViewW = 849, kViewH = 566;
using Clock = std::chrono::steady_clock;

// The generated photo again, its pixels unchanged, now with Adobe RGB's profile embedded.
const std::string& AdobePhoto() {
    static const std::string path = [] {
        const std::string p = std::filesystem::path(Photo24MP()).parent_path().string() + "/adobe24mp.jpg";
        std::ifstream in("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", std::ios::binary);
        std::vector<std::uint8_t> profile{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        BitmapPtr photo(FreeImage_Load(FIF_JPEG, Photo24MP().c_str(), 0));
        if (profile.empty() || !photo ||
            !FreeImage_CreateICCProfile(photo.get(), profile.data(), long(profile.size())) ||
            !FreeImage_Save(FIF_JPEG, photo.get(), p.c_str(), JPEG_QUALITYGOOD))
            std::abort();
        return p;
    }();
    return path;
}

// The same re-encoding without the profile, so that the two files differ in nothing else.
const std::string& PlainPhoto() {
    static const std::string path = [] {
        const std::string p = std::filesystem::path(Photo24MP()).parent_path().string() + "/plain24mp.jpg";
        BitmapPtr photo(FreeImage_Load(FIF_JPEG, Photo24MP().c_str(), 0));
        if (!photo || !FreeImage_Save(FIF_JPEG, photo.get(), p.c_str(), JPEG_QUALITYGOOD))
            std::abort();
        return p;
    }();
    return path;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The machine is shared: the two photos are timed in turns, the order swapped each time, and each
// pair gives a ratio; the median ratio is the figure.
struct Pairs {
    std::vector<double> plain, profiled, ratios;
    void Report(benchmark::State& state) const {
        state.counters["no_profile_ms"] = Median(plain);
        state.counters["adobe_rgb_ms"] = Median(profiled);
        state.counters["ratio"] = Median(ratios);
    }
};

// Open to the photo on the screen, after the time a user looks at the last one (untimed).
double FirstPaint(CLumoraDoc& doc, CLumoraView& view, QImage& screen, const std::string& path) {
    doc.PrepareImages();
    WarmUpReader();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Clock::time_point start = Clock::now();
    doc.OnOpenDocument(path);
    view.render(&screen);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void FirstPaint24MP(benchmark::State& state) {
    CLumoraDoc doc;
    CLumoraView view(&doc);
    view.resize(kViewW, kViewH);
    QImage screen(kViewW, kViewH, QImage::Format_RGB32);
    Pairs pairs;
    bool profiledFirst = false;
    for (auto _ : state) {
        double plain = 0, profiled = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == profiledFirst)
                profiled = FirstPaint(doc, view, screen, AdobePhoto());
            else
                plain = FirstPaint(doc, view, screen, PlainPhoto());
        }
        profiledFirst = !profiledFirst;
        pairs.plain.push_back(plain);
        pairs.profiled.push_back(profiled);
        pairs.ratios.push_back(profiled / plain);
        state.SetIterationTime((plain + profiled) / 1000);
    }
    pairs.Report(state);
}

// The repaint at a new size alone (the reduction and, with the profile, its conversion): both
// photos open in views of their own, the views' width alternating between two values.
void Reduce24MP(benchmark::State& state) {
    CLumoraDoc plainDoc, profiledDoc;
    plainDoc.OnOpenDocument(PlainPhoto());
    profiledDoc.OnOpenDocument(AdobePhoto());
    CLumoraView plainView(&plainDoc), profiledView(&profiledDoc);
    QImage screen(kViewW, kViewH, QImage::Format_RGB32);
    Pairs pairs;
    int step = 0;
    for (auto _ : state) {
        const int width = kViewW - (step++ & 1);
        double took[2] = {};
        CLumoraView* views[2] = {&plainView, &profiledView};
        for (int k = 0; k < 2; ++k) {
            views[k]->resize(width, kViewH);
            const Clock::time_point start = Clock::now();
            views[k]->render(&screen);
            took[k] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        pairs.plain.push_back(took[0]);
        pairs.profiled.push_back(took[1]);
        pairs.ratios.push_back(took[1] / took[0]);
        state.SetIterationTime((took[0] + took[1]) / 1000);
    }
    pairs.Report(state);
}

BENCHMARK(FirstPaint24MP)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(Reduce24MP)->Unit(benchmark::kMillisecond)->Iterations(40)->UseManualTime();

} // namespace
} // namespace lumora::bench

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The ratios are the benchmarks' "ratio" counters: medians of pairs timed in turns.
    return lumora::bench::RunWithRatios(argc, argv, {});
}
