// The long hostile-file campaign: damaged copies of valid files in every format FreeImage reads
// and in HEIF, AVIF, JPEG XL and DNG, and hand-made lies, each opened through the document as a
// user would (the open, then the preparation of the working image; every tenth also reached with
// Next Photo). Prints totals per format: tried, shown, reported, reader crashed, reader timed out,
// and any failure that went untold (which must be none; a photo shown without a working image
// counts as told when the first edit says why), and the seconds each format took. The program
// surviving to print them is the first result.
//
//   lumora_hostile_campaign [mutations per seed = 250] [shard = 0] [shards = 1] [deadline ms = 10000]
//                           [formats, as HEIF,AVIF: to try only those]
//                           [folder to keep each file that stopped or stalled the reader, or went untold]
#include "HostileCorpus.h"
#include "core/MessageSink.h"
#include "document/CLumoraDoc.h"
#include "imaging/ImagingRuntime.h"
#include "reading/ReadWaiter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace lumora {
namespace {

struct CountingSink : MessageSink {
    int count = 0;
    std::string last;
    void ShowMessage(std::string_view text, std::string_view, Icon) override {
        ++count;
        last = text;
    }
};

struct Totals {
    int tried = 0, shown = 0, reported = 0, crashed = 0, timedOut = 0, untold = 0;
    double seconds = 0;
};

// Whether the reader stopped or stalled on it: contained, but a file worth keeping.
bool Count(Totals& t, const Problem& problem) {
    if (problem.kind == ProblemKind::DecoderStopped)
        ++t.crashed;
    if (problem.kind == ProblemKind::TooSlow)
        ++t.timedOut;
    return problem.kind == ProblemKind::DecoderStopped || problem.kind == ProblemKind::TooSlow;
}

} // namespace
} // namespace lumora

int main(int argc, char** argv) {
    using namespace lumora;
    const int mutations = argc > 1 ? std::atoi(argv[1]) : 250;
    const int shard = argc > 2 ? std::atoi(argv[2]) : 0;
    const int shards = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const int deadline = argc > 4 ? std::atoi(argv[4]) : 10000;
    std::set<std::string> only;
    if (argc > 5)
        for (std::istringstream list(argv[5]); !list.eof();) {
            std::string format;
            std::getline(list, format, ',');
            if (!format.empty())
                only.insert(format);
        }
    const std::string keep = argc > 6 ? std::filesystem::absolute(argv[6]).string() : "";
    setenv("LUMORA_READER", LUMORA_READER_PATH, 0);
    ImagingRuntime runtime(argv[0]);
    SetReadDeadline(std::chrono::milliseconds(deadline));

    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "lumora-campaign-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    fs::current_path(dir); // the trace file lands here
    // Should the program itself die, the file it was opening is left here as b.jpg.
    std::fprintf(stderr, "working in %s\n", dir.c_str());

    const std::vector<corpus::Sample> samples = corpus::Samples(mutations);

    // Next Photo reaches b.jpg from a.jpg.
    corpus::WriteFile(dir / "a.jpg", samples.front().bytes); // the first seed
    std::map<std::string, Totals> totals;
    CountingSink sink;
    CLumoraDoc doc;
    doc.SetMessageSink(&sink);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (int(i % std::size_t(shards)) != shard)
            continue;
        const corpus::Sample& sample = samples[i];
        if (!only.empty() && !only.count(sample.format))
            continue;
        Totals& t = totals[sample.format];
        ++t.tried;
        const auto began = std::chrono::steady_clock::now();
        const fs::path path = dir / "b.jpg";
        corpus::WriteFile(path, sample.bytes);
        const int before = sink.count, untoldBefore = t.untold;
        bool keepIt = false;
        Problem problem;
        if (doc.OnOpenDocument(path, &problem)) {
            ++t.shown;
            Problem preparing;
            // Without a working image the photo still shows; the first edit must say why it cannot.
            const int shownMessages = sink.count;
            if (!doc.PrepareImages(&preparing) && (doc.ImageToEdit() || sink.count != shownMessages + 1)) {
                ++t.untold;
                std::fprintf(stderr, "untold: %s #%zu, preparing: %s\n", sample.format.c_str(), i,
                             preparing.reason.c_str());
            }
            keepIt = Count(t, preparing);
        } else {
            ++t.reported;
            keepIt = Count(t, problem);
            if (sink.count != before + 1) {
                ++t.untold;
                std::fprintf(stderr, "untold: %s #%zu, %d messages for: %s\n", sample.format.c_str(), i,
                             sink.count - before, problem.reason.c_str());
            }
        }
        if (i % 10 == 0 && doc.OnOpenDocument(dir / "a.jpg")) {
            const int browsing = sink.count;
            const auto result = doc.Browse(true);
            if (result != CLumoraDoc::BrowseResult::Shown && sink.count != browsing + 1) {
                ++t.untold;
                std::fprintf(stderr, "untold: %s #%zu, browsing\n", sample.format.c_str(), i);
            }
        }
        t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!keep.empty() && (keepIt || t.untold != untoldBefore)) {
            fs::create_directories(keep);
            const std::string name = sample.format + "-" + std::to_string(i) + ".bin";
            corpus::WriteFile(fs::path(keep) / name, sample.bytes);
            std::fprintf(stderr, "kept %s\n", name.c_str());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Totals all;
    std::printf("%-6s %8s %8s %9s %8s %10s %7s %8s\n", "format", "tried", "shown", "reported", "crashed",
                "timed out", "untold", "seconds");
    for (const auto& [format, t] : totals) {
        std::printf("%-6s %8d %8d %9d %8d %10d %7d %8.1f\n", format.c_str(), t.tried, t.shown, t.reported,
                    t.crashed, t.timedOut, t.untold, t.seconds);
        all.tried += t.tried, all.shown += t.shown, all.reported += t.reported;
        all.crashed += t.crashed, all.timedOut += t.timedOut, all.untold += t.untold;
        all.seconds += t.seconds;
    }
    std::printf("%-6s %8d %8d %9d %8d %10d %7d %8.1f\n", "all", all.tried, all.shown, all.reported,
                all.crashed, all.timedOut, all.untold, all.seconds);
    std::printf("%.0f s, shard %d of %d, deadline %d ms\n", seconds, shard, shards, deadline);
    doc.ReleasePhoto();
    fs::current_path("/");
    fs::remove_all(dir);
    return all.untold == 0 ? 0 : 1;
}
