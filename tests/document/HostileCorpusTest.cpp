// Hostile files opened as a user opens them: every file of the corpus (valid files of each format
// FreeImage reads and of HEIF, AVIF, JPEG XL and DNG, damaged copies, hand-made lies) is either
// shown or told, within a bounded time, and a failed open leaves the photo on screen. The long
// campaign over ten thousand and more lives in bench/hostile-campaign.sh.
#include "HostileCorpus.h"
#include "DocFixture.h"
#include "reading/ReadWaiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace lumora {
namespace {

using namespace std::chrono_literals;

class HostileCorpusTest : public test::DocFixture {
protected:
    void SetUp() override {
        DocFixture::SetUp();
        previousDeadline = ReadDeadline();
        SetReadDeadline(3s);
    }
    void TearDown() override { SetReadDeadline(previousDeadline); }
    std::chrono::milliseconds previousDeadline{};
};

TEST_F(HostileCorpusTest, EachFileIsShownOrToldAndNothingElseChanges) {
    // Each file is bounded, however many there are and however busy the machine: a reader has its
    // own deadline, so only a hang of the program's own could take this long.
    constexpr unsigned kPerFile = 60;
    test::HangGuard guard(kPerFile);
    const std::vector<corpus::Sample> samples = corpus::Samples(6);

    const std::string good = dir / "a.jpg", path = dir / "b.jpg";
    corpus::WriteFile(good, samples.front().bytes); // the first seed
    std::map<ProblemKind, int> outcomes;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        guard.Rearm(kPerFile);
        const std::string what = samples[i].format + " #" + std::to_string(i);
        corpus::WriteFile(path, samples[i].bytes);
        if (!doc.Bitmap()) {
            ASSERT_TRUE(doc.OnOpenDocument(good));
        }
        FIBITMAP* shown = doc.Bitmap();
        const std::size_t before = sink.messages.size();
        Problem problem;
        if (doc.OnOpenDocument(path, &problem)) {
            EXPECT_FALSE(samples[i].lie) << what << ": a lie was shown";
            ASSERT_TRUE(doc.Bitmap()) << what;
            // Without a working image the photo still shows; the first edit says why it cannot.
            if (!doc.PrepareImages()) {
                EXPECT_EQ(doc.ImageToEdit(), nullptr) << what;
                EXPECT_EQ(sink.messages.size(), before + 1) << what;
            }
            ++outcomes[ProblemKind::None];
        } else {
            EXPECT_EQ(doc.Bitmap(), shown) << what << ": the photo on screen went";
            ASSERT_EQ(sink.messages.size(), before + 1) << what << ": " << problem.reason;
            EXPECT_NE(sink.messages.back().text.find(path), std::string::npos) << what;
            ++outcomes[problem.kind];
        }
        // Next Photo from the good photo reaches it through the other reader.
        if (i % 5 == 0) {
            ASSERT_TRUE(doc.OnOpenDocument(good));
            const std::size_t browsing = sink.messages.size();
            if (doc.Browse(true) != CLumoraDoc::BrowseResult::Shown) {
                EXPECT_EQ(sink.messages.size(), browsing + 1) << what << ": browsing";
            }
        }
    }
    // The damage is real enough that photos are both shown and refused, and FreeImage's crash on
    // the Photoshop file cost only its reader.
    EXPECT_GT(outcomes[ProblemKind::None], 50);
    EXPECT_GT(outcomes[ProblemKind::Damaged] + outcomes[ProblemKind::NotAPhoto], 50);
    EXPECT_GE(outcomes[ProblemKind::DecoderStopped], 1);
    corpus::WriteFile(path, corpus::CrashingPsd());
    sink.messages.clear();
    EXPECT_FALSE(doc.OnOpenDocument(path));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, path + " is damaged: the decoder stopped.");
}

// Damage to a seed that is no photo would try nothing but the refusals. The seeds read beside
// FreeImage are photos as their own decoders give them: a DNG through LibRaw at its mosaic's size,
// not FreeImage's look at its preview.
TEST_F(HostileCorpusTest, TheSeedsReadBesideFreeImageArePhotos) {
    test::HangGuard guard(120);
    const struct {
        const char* name;
        unsigned bpp;
        bool always; // false: made by one of libheif's encoders, which a build may lack
    } beside[] = {
        {"seed-heic.jpg", 24, false},   {"seed-avif.jpg", 24, false},        {"seed-avif-10.jpg", 48, false},
        {"seed-jxl.jpg", 24, true},     {"seed-jxl-lossless.jpg", 32, true}, {"seed-dng-jpeg.jpg", 48, true},
        {"seed-dng-rgb.jpg", 48, true},
    };
    const std::vector<corpus::Sample> seeds = corpus::Seeds();
    const std::string path = dir / "seed.jpg";
    for (const auto& b : beside) {
        SCOPED_TRACE(b.name);
        const auto seed = std::find_if(seeds.begin(), seeds.end(),
                                       [&](const corpus::Sample& s) { return s.name == b.name; });
        if (seed == seeds.end()) {
            EXPECT_FALSE(b.always);
            continue;
        }
        corpus::WriteFile(path, seed->bytes);
        ASSERT_TRUE(doc.OnOpenDocument(path)) << (sink.messages.empty() ? "" : sink.messages.back().text);
        EXPECT_EQ(FreeImage_GetWidth(doc.Bitmap()), 64u);
        EXPECT_EQ(FreeImage_GetHeight(doc.Bitmap()), 48u);
        EXPECT_EQ(FreeImage_GetBPP(doc.Bitmap()), b.bpp);
    }
    EXPECT_TRUE(sink.messages.empty());
}

} // namespace
} // namespace lumora
