// The save carried out on files written here: a step that fails or is cancelled leaves the target
// as it was, a failed lossless turn or metadata carry falls back as the plan allows, and the
// photo's pixels are asked for only when the bytes must be encoded.
#include "document/SaveJob.h"
#include "TestSupport.h"
#include "imaging/PhotoSaver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace lumora {
namespace {

TEST(SaveJobTest, AFailedStepLosesNothing) {
    test::TempDir dir;
    const std::string sourcePath = dir / "a.jpg", target = dir / "out.jpg";
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    BitmapPtr shown = test::RedTopBlueBottom(64, 48);
    std::vector<std::uint8_t> encoderBytes;
    Problem unused;
    ASSERT_TRUE(EncodeBitmap(shown.get(), FIF_JPEG, 90, encoderBytes, unused));

    const struct {
        const char* what;
        std::optional<Turn> turn;
        bool carry;
        bool sourceGone;                       // removed after the read: turning or carrying from it fails
        bool overSource;                       // the target is the source itself
        std::optional<ProblemKind> pixelsFail; // the document cannot give its pixels
        ProblemKind expected;                  // None: saved
        int pixelsAsked;
    } cases[] = {
        {"no pixels to encode", std::nullopt, false, false, false, ProblemKind::OutOfMemory,
         ProblemKind::OutOfMemory, 1},
        {"cancelled before encoding", std::nullopt, true, false, false, ProblemKind::Cancelled,
         ProblemKind::Cancelled, 1},
        {"turn fails, encode fails", Turn::Right, false, true, false, ProblemKind::OutOfMemory,
         ProblemKind::OutOfMemory, 1},
        {"turn fails: encoded", Turn::Right, false, true, false, std::nullopt, ProblemKind::None, 1},
        {"carry fails: the encoder's bytes", std::nullopt, true, true, false, std::nullopt, ProblemKind::None,
         1},
        {"a copy over the source", Turn::None, true, false, true, std::nullopt, ProblemKind::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::SaveFile(shown.get(), FIF_JPEG, sourcePath, 90);
        const std::vector<std::uint8_t> sourceBytes = test::ReadBytes(sourcePath);
        SourceFile source;
        source.Read(sourcePath, JpegEncoding{});
        const std::string to = c.overSource ? sourcePath : target;
        std::filesystem::remove(target);
        if (!c.overSource)
            test::WriteBytes(target, old);
        if (c.sourceGone)
            std::filesystem::remove(sourcePath);
        const std::vector<std::uint8_t> before = test::ReadBytes(to);

        SavePlan plan;
        plan.path = to;
        plan.format = FIF_JPEG;
        plan.sourcePath = sourcePath;
        plan.losslessTurn = c.turn;
        plan.carryMetadata = c.carry;
        int asked = 0;
        PhotoToSave photo{64, 48, [&]() -> Result<PixelsToSave> {
                              ++asked;
                              if (c.pixelsFail)
                                  return Failure(*c.pixelsFail, "No pixels.");
                              return PixelsToSave{shown.get(), nullptr, 90};
                          }};
        Result<SaveOutcome> saved = SaveJob(plan, source, std::move(photo)).Run();
        EXPECT_EQ(asked, c.pixelsAsked);
        EXPECT_EQ(saved.problem().kind, c.expected) << saved.problem().reason;
        if (!saved.ok()) {
            EXPECT_EQ(test::ReadBytes(to), before) << "the target untouched";
            if (c.expected != ProblemKind::Cancelled) {
                EXPECT_EQ(saved.problem().path, to);
            }
        } else {
            EXPECT_EQ(saved->overSource, c.overSource);
            if (c.turn == Turn::None) {
                EXPECT_EQ(test::ReadBytes(to), sourceBytes);
            } else {
                EXPECT_EQ(test::ReadBytes(to), encoderBytes);
            }
        }
        // Nothing left beside it: the bytes were written through a sibling, or not at all.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
            ++files;
        EXPECT_EQ(files, (c.sourceGone ? 0u : 1u) + (c.overSource ? 0u : 1u));
    }
}

} // namespace
} // namespace lumora
