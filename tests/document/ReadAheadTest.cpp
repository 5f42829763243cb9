// Reading ahead: the working image read beside the display bitmap on open, and the neighbour
// read while the user looks. What is shown must be exactly what a read at that moment shows,
// also when the file changed on disk in between.
#include "DocFixture.h"
#include "imaging/Bitmaps.h"
#include "imaging/MagickOps.h"
#include "imaging/PhotoEdits.h"
#include "reading/PhotoReader.h"
#include "reading/ReadAhead.h"
#include "reading/ReadWaiter.h"

#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace lumora {
namespace {

using namespace std::chrono_literals;

class ReadAheadTest : public test::DocFixture {
protected:
    // Three photos of one size, each its own pattern.
    void SetUp() override {
        DocFixture::SetUp();
        for (int i = 0; i < 3; ++i)
            Write(Name(i), i);
    }
    static std::string Name(int i) { return std::string(1, char('a' + i)) + ".jpg"; }
    void Write(const std::string& name, int seed) {
        BitmapPtr b = test::MakeBitmap(96, 64, [seed](int x, int y) {
            return test::Rgb{(x * 3 + seed * 70) & 255, (y * 5 + seed * 40) & 255, ((x ^ y) + seed * 90) & 255};
        });
        test::SaveFile(b.get(), FIF_JPEG, dir / name, JPEG_QUALITYSUPERB);
    }
    // Waits, within a bound, for the neighbour's read to be in, so that what changes next comes
    // after it on any machine.
    static void WaitForTheReadAhead(const CLumoraDoc& d) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!d.NeighbourReadAheadIsIn() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(d.NeighbourReadAheadIsIn()) << "the read ahead did not come in";
    }
    // The pixels of the display bitmap and of the working image (read once the photo is shown).
    static std::vector<std::uint8_t> Shown(CLumoraDoc& d) {
        EXPECT_TRUE(d.PrepareImages());
        FIBITMAP* b = d.Bitmap();
        std::vector<std::uint8_t> bytes;
        for (unsigned y = 0; y < FreeImage_GetHeight(b); ++y) {
            const BYTE* row = FreeImage_GetScanLine(b, int(y));
            bytes.insert(bytes.end(), row, row + FreeImage_GetLine(b));
        }
        std::vector<std::uint8_t> image(d.WorkingImage()->columns * d.WorkingImage()->rows * 3);
        for (std::size_t y = 0; y < d.WorkingImage()->rows; ++y)
            ops::ReadPixelsBGR(d.WorkingImage(), 0, long(y), d.WorkingImage()->columns,
                               image.data() + y * d.WorkingImage()->columns * 3);
        bytes.insert(bytes.end(), image.begin(), image.end());
        return bytes;
    }
    // What a document that reads nothing ahead shows after the same browse.
    std::vector<std::uint8_t> ShownWithoutReadAhead(const std::string& opened, bool forward) {
        CLumoraDoc plain;
        EXPECT_TRUE(plain.OnOpenDocument(dir / opened));
        EXPECT_EQ(plain.Browse(forward), CLumoraDoc::BrowseResult::Shown);
        return Shown(plain);
    }
};

TEST_F(ReadAheadTest, TheNeighbourReadAheadIsWhatAReadNowShows) {
    struct Case {
        const char* name;
        bool forward;
        const char* readAhead;             // the neighbour in the direction of travel
        enum { Unchanged, Rewritten, Replaced, ReplacedOnceShown } between; // what happens on disk meanwhile
    } const cases[] = {
        {"next, unchanged", true, "c.jpg", Case::Unchanged},
        {"previous, unchanged", false, "a.jpg", Case::Unchanged},
        {"next, rewritten in place", true, "c.jpg", Case::Rewritten},
        {"next, replaced by another file", true, "c.jpg", Case::Replaced},
        // Shown from the read ahead, then replaced before its working image was read: both
        // become the new file's, as a read then shows.
        {"next, replaced once shown", true, "c.jpg", Case::ReplacedOnceShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc.OnOpenDocument(dir / "b.jpg"));
        ASSERT_TRUE(doc.PrepareImages());
        // One browse in the direction, from a: then the neighbour beyond b is read ahead.
        ASSERT_TRUE(doc.OnOpenDocument(dir / (c.forward ? "a.jpg" : "c.jpg")));
        ASSERT_EQ(doc.Browse(c.forward), CLumoraDoc::BrowseResult::Shown);
        doc.ReadNeighbourAhead();
        EXPECT_EQ(doc.NeighbourReadAhead(), dir / c.readAhead);
        WaitForTheReadAhead(doc);
        if (c.between == Case::Rewritten)
            Write("c.jpg", 7);
        if (c.between == Case::Replaced) {
            Write("new.jpg", 9);
            std::filesystem::rename(dir / "new.jpg", dir / "c.jpg");
        }
        ASSERT_EQ(doc.Browse(c.forward), CLumoraDoc::BrowseResult::Shown);
        if (c.between == Case::ReplacedOnceShown) {
            Write("new.jpg", 11);
            std::filesystem::rename(dir / "new.jpg", dir / "c.jpg");
        }
        EXPECT_TRUE(Shown(doc) == ShownWithoutReadAhead("b.jpg", c.forward)) << "exactly what a read shows";
        EXPECT_TRUE(sink.messages.empty());
    }
}

TEST_F(ReadAheadTest, ANeighbourBrokenSinceItWasReadIsSkippedAsWithoutReadAhead) {
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    ASSERT_TRUE(doc.PrepareImages());
    doc.ReadNeighbourAhead();
    ASSERT_EQ(doc.NeighbourReadAhead(), dir / "b.jpg");
    WaitForTheReadAhead(doc);
    test::WriteBytes(dir / "b.jpg", std::vector<std::uint8_t>(2000, 0x42));
    ASSERT_EQ(doc.Browse(true), CLumoraDoc::BrowseResult::Shown);
    EXPECT_EQ(Shown(doc), ShownWithoutReadAhead("a.jpg", true)) << "c, as a read now shows";
}

TEST_F(ReadAheadTest, TheWorkingImageReadBesideTheOpenIsTheOneReadAfterIt) {
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    ASSERT_TRUE(doc.PrepareImages());
    ReadImageResult later = ReadWorkingImageOf(dir / "a.jpg");
    ASSERT_TRUE(later.ok());
    std::vector<std::uint8_t> a(64 * 96 * 3), b(a.size());
    for (long y = 0; y < 64; ++y) {
        ops::ReadPixelsBGR(doc.WorkingImage(), 0, y, 96, a.data() + y * 96 * 3);
        ops::ReadPixelsBGR(later->image.get(), 0, y, 96, b.data() + y * 96 * 3);
    }
    EXPECT_EQ(a, b);
    // Replaced between the open and the preparation (saved aside and renamed over it, as editors
    // save): the working image is of the photo on screen, the file as it was opened.
    std::filesystem::copy_file(dir / "a.jpg", dir / "kept.jpg");
    ASSERT_TRUE(doc.OnOpenDocument(dir / "a.jpg"));
    Write("new.jpg", 5);
    std::filesystem::rename(dir / "new.jpg", dir / "a.jpg");
    ASSERT_TRUE(doc.PrepareImages());
    ReadImageResult kept = ReadWorkingImageOf(dir / "kept.jpg");
    ASSERT_TRUE(kept.ok());
    for (long y = 0; y < 64; ++y) {
        ops::ReadPixelsBGR(doc.WorkingImage(), 0, y, 96, a.data() + y * 96 * 3);
        ops::ReadPixelsBGR(kept->image.get(), 0, y, 96, b.data() + y * 96 * 3);
    }
    EXPECT_EQ(a, b);
}

// An edit asked for before the working image has arrived (right after an open or a Next from a
// read ahead, before any paint) waits for it and gives what it gives once the image is there.
TEST_F(ReadAheadTest, AnEditBeforeTheWorkingImageArrivesIsTheEditAfter) {
    const PhotoEdit* negative = FindPhotoEdit(CommandId::Negative);
    ASSERT_NE(negative, nullptr);
    for (const bool browse : {false, true}) {
        SCOPED_TRACE(browse ? "after Next from a read ahead" : "after an open");
        std::vector<std::uint8_t> early, late;
        for (const bool prepareFirst : {false, true}) {
            CLumoraDoc d;
            ASSERT_TRUE(d.OnOpenDocument(dir / "a.jpg"));
            if (browse) {
                ASSERT_TRUE(d.PrepareImages());
                d.ReadNeighbourAhead();
                WaitForTheReadAhead(d);
                ASSERT_EQ(d.Browse(true), CLumoraDoc::BrowseResult::Shown);
                EXPECT_EQ(d.WorkingImage(), nullptr) << "the working image follows the paint";
            }
            if (prepareFirst) {
                ASSERT_TRUE(d.PrepareImages());
            }
            ASSERT_TRUE(d.ApplyEdit(*negative));
            (prepareFirst ? late : early) = Shown(d);
            ASSERT_TRUE(d.RestoreBaseline());
        }
        EXPECT_TRUE(early == late);
    }
}

// A first look at a large JPEG: decoded smaller beside the photo itself, upright, with the full
// photo's size; given while the open runs, gone when it ends; a small file gets none.
TEST_F(ReadAheadTest, ALargeJpegGetsAFirstLookWithItsFullSize) {
    struct Case {
        const char* name;
        unsigned width, height;
        int orientation; // 0: no Exif
        bool large;
    } const cases[] = {
        {"landscape", 6000, 4000, 0, true},
        {"held upright (orientation 6)", 6000, 4000, 6, true},
        {"small", 600, 400, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gradients with a little grain, as a camera's.
        BitmapPtr noise = test::MakeBitmap(int(c.width), int(c.height), [](int x, int y) {
            const int grain = int((unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 27);
            return test::Rgb{(x / 24 + grain) & 255, (y / 16 + 2 * grain) & 255, ((x + y) / 40) & 255};
        });
        const std::string path = dir / (std::string(c.name) + ".jpg");
        if (c.orientation)
            test::WriteJpegWithExif(path, noise.get(), test::ExifBlock(c.orientation, false, c.width, c.height, false));
        else
            test::SaveFile(noise.get(), FIF_JPEG, path, 95);
        struct Seen {
            unsigned previewW, previewH, fullW, fullH;
        };
        std::vector<Seen> looks;
        int gone = 0;
        // The photo's own read is held until its first look has come (by a reader that waits for
        // a file before it decodes the photo). The look decodes a sixty-fourth of the pixels, but
        // both read the whole file: on a busy machine the photo may otherwise come first, and its
        // look is then rightly not shown.
        const std::string gate = dir / "gate";
        std::filesystem::remove(gate);
        if (!c.large)
            test::WriteBytes(gate, {}); // no look to wait for
        const std::string reader = std::getenv("LUMORA_READER") ? std::getenv("LUMORA_READER") : "";
        setenv("LUMORA_READER", LUMORA_GATED_READER_PATH, 1);
        setenv("LUMORA_READER_GATE", gate.c_str(), 1);
        setenv("LUMORA_READER_GATE_JOB", "display", 1);
        DiscardWarmReader();
        std::optional<FirstLookWatch> watch;
        watch.emplace(doc, 600u,
                           [&] {
                               if (!doc.Preview()) {
                                   ++gone;
                                   return;
                               }
                               looks.push_back({FreeImage_GetWidth(doc.Preview()),
                                                FreeImage_GetHeight(doc.Preview()), doc.PreviewWidth(),
                                                doc.PreviewHeight()});
                               test::WriteBytes(gate, {});
                           });
        const bool opened = doc.OnOpenDocument(path);
        watch.reset();
        setenv("LUMORA_READER", reader.c_str(), 1);
        unsetenv("LUMORA_READER_GATE");
        unsetenv("LUMORA_READER_GATE_JOB");
        DiscardWarmReader();
        ASSERT_TRUE(opened);
        const bool turned = c.orientation == 6;
        const unsigned w = turned ? c.height : c.width, h = turned ? c.width : c.height;
        EXPECT_EQ(FreeImage_GetWidth(doc.Bitmap()), w);
        EXPECT_EQ(FreeImage_GetHeight(doc.Bitmap()), h);
        EXPECT_EQ(doc.Preview(), nullptr) << "the first look goes with the open";
        EXPECT_EQ(gone, 0) << "only a failed open tells the view it went";
        if (!c.large) {
            EXPECT_TRUE(looks.empty());
            continue;
        }
        // Two readers beside each other, one decoding a sixty-fourth of the other's pixels: the small
        // one comes first.
        ASSERT_EQ(looks.size(), 1u);
        EXPECT_EQ(looks[0].fullW, w);
        EXPECT_EQ(looks[0].fullH, h);
        EXPECT_EQ(looks[0].previewW, w / 8) << "the smallest scale keeping the longer side at 600 or more";
        EXPECT_EQ(looks[0].previewH, h / 8);
    }
}

// A read ahead nobody wants any more (the user went on past it) stops also while its answer is
// copied into the program: dropping it must not hold the interface for the rest of a large copy.
TEST_F(ReadAheadTest, ADroppedReadStopsWhileItsAnswerIsCopied) {
    // 192 MB of display bitmap: its copy takes a dozen of the copy's 16 MB parts.
    BitmapPtr large = test::MakeBitmap(8000, 8000, [](int x, int y) { return test::Rgb{x & 255, y & 255, 90}; });
    test::SaveFile(large.get(), FIF_JPEG, dir / "large.jpg", JPEG_QUALITYNORMAL);
    large.reset();
    auto read = std::make_unique<ReadAhead>(dir / "large.jpg", true, false, ReadPriority::Now);
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!read->Answered() && std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(read->Answered()) << "the reader never answered";
    if (read->IsIn())
        GTEST_SKIP() << "the copy was over before the test could drop it";
    read->Cancel();
    const auto dropped = std::chrono::steady_clock::now();
    const Result<PrefetchedPhoto> result = read->Take();
    const auto took = std::chrono::steady_clock::now() - dropped;
    EXPECT_EQ(result.problem().kind, ProblemKind::Cancelled) << "the copy ran to its end";
    EXPECT_FALSE(result.ok());
    // A part of the copy at most; the whole copy takes a dozen.
    EXPECT_LT(took, 2s);
    std::printf("dropped while copied: returned in %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
    read.reset();
}

} // namespace
} // namespace lumora
