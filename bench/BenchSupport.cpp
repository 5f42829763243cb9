/*
 * Runs the registered benchmarks around one generated photo and prints a table of ratios after the
 * library's usual output. The run creates the photo, moves into its folder, and lets the reporter
 * collect times by name while it prints; the caller's pairs are then looked up there and divided.
 * The photo's path goes through a global pointer set just for the length of the run, so a
 * benchmark may ask for it while running, but not code that registers benchmarks earlier.
 */
#include "BenchSupport.h"

#include "imaging/ImagingRuntime.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace lumora::bench {
namespace {

struct PhotoFile {
    std::string folder, path;
    PhotoFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumora-bench-XXXXXX").string();
        // mkdtemp replaces the six X in the string itself, so afterwards the pattern is the
        // folder's real name.
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        path = folder + "/photo24mp.jpg";
        const int width = 6000, height = 4000;
        BitmapPtr bitmap(FreeImage_Allocate(width, height, 24));
        for (int y = 0; y < height; ++y) {
            BYTE* row = FreeImage_GetScanLine(bitmap.get(), y);
            for (int x = 0; x < width; ++x, row += 3) {
                // The product wraps at 32 bits and the shift keeps the top five, so the noise is 0
                // to 31: at x = 1, y = 0 it is 19, giving red 19 and green 38. Near the right edge
                // red can reach 249 + 31 = 280, which the mask wraps to 24.
                const unsigned noise = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 27;
                row[FI_RGBA_RED] = BYTE((x / 24 + noise) & 0xFF);
                row[FI_RGBA_GREEN] = BYTE((y / 16 + 2 * noise) & 0xFF);
                row[FI_RGBA_BLUE] = BYTE(((x + y) / 40) & 0xFF);
            }
        }
        if (!FreeImage_Save(FIF_JPEG, bitmap.get(), path.c_str(), JPEG_QUALITYGOOD))
            std::abort();
    }
    ~PhotoFile() {
        std::error_code ignored;
        // Given an error code, remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::filesystem::remove_all(folder, ignored);
    }
};

PhotoFile* g_photo = nullptr;

// A benchmark's name with its arguments ("InPlaceEdit/command:5"), without the run's settings.
std::string NameOf(const benchmark::BenchmarkReporter::Run& run) {
    const std::string& args = run.run_name.args;
    return args.empty() ? run.run_name.function_name : run.run_name.function_name + "/" + args;
}

// With repetitions (--benchmark_repetitions, best with --benchmark_enable_random_interleaving on
// a noisy host), a benchmark's median; otherwise its one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // NameOf leaves out the aggregate's name, so a median, reported after its repetitions,
            // replaces the ratio they left in the paired map.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median)
                medians[NameOf(run)] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                single[NameOf(run)] = run.GetAdjustedRealTime();
            if (const auto ratio = run.counters.find("ratio");
                ratio != run.counters.end() && (median || run.run_type == Run::RT_Iteration))
                paired[NameOf(run)] = ratio->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Null when neither map has the name, as when a filter left the benchmark out; its pair is
    // then not printed.
    const double* Time(const std::string& name) const {
        for (const auto* times : {&medians, &single})
            if (const auto it = times->find(name); it != times->end())
                return &it->second;
        return nullptr;
    }
    // Benchmarks that time ours and the reference in each iteration: the median of their ratios.
    std::map<std::string, double> paired;

private:
    std::map<std::string, double> medians, single;
};

} // namespace

const std::string& Photo24MP() {
    return g_photo->path;
}

int RunWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    setenv("LUMORA_READER", LUMORA_READER_PATH, 0); // this build's reader process
    ImagingRuntime runtime(argv[0]);
    PhotoFile photo;
    g_photo = &photo;
    // Every open writes its trace file into the current directory: keep it beside the photo.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(photo.path).parent_path());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (ours / reference, same run):\n");
    for (const auto& [ours, reference] : pairs) {
        const double *a = reporter.Time(ours), *b = reporter.Time(reference);
        if (a && b && *b > 0)
            std::printf("  %-28s / %-28s = %.2f\n", ours.c_str(), reference.c_str(), *a / *b);
    }
    if (!reporter.paired.empty()) {
        std::printf("\nRatios timed in pairs (median of each iteration's ours / reference):\n");
        for (const auto& [name, ratio] : reporter.paired)
            std::printf("  %-28s = %.2f\n", name.c_str(), ratio);
    }
    benchmark::Shutdown();
    // Leave the folder before the photo's destructor deletes it on return.
    std::filesystem::current_path(previous);
    g_photo = nullptr;
    return 0;
}

} // namespace lumora::bench
