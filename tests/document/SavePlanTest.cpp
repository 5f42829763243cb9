// The save's plan, worked out from what the document knows: no file is read or written.
#include "document/SavePlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumora {
namespace {

// Each row varies the inputs of one plan. In these rows a lossless turn needs a JPEG target, a
// known turn and an unchanged source that looks like a JPEG; carrying metadata needs an unchanged
// source that may hold some and a target other than BMP.
TEST(SavePlanTest, WhatIsWrittenAndFromWhere) {
    // A source as the document usually knows it: unchanged since the read, a JPEG, with metadata.
    const auto source = [](std::optional<Turn> turn) {
        SaveInputs in;
        in.sourcePath = "/photos/a.jpg";
        // An empty turn stands for an edit that no turn can express, while Turn::None is a real
        // value: the photo is still as read.
        in.turnSinceRead = turn;
        in.sourceUnchanged = true;
        in.sourceLooksLikeJpeg = true;
        in.sourceMayHoldMetadata = true;
        return in;
    };
    // A changed source rules out both uses of it: the Flip row expects no lossless turn and no
    // carried metadata.
    const auto changed = [](SaveInputs in) {
        in.sourceUnchanged = false;
        return in;
    };
    const auto notJpeg = [](SaveInputs in) {
        in.sourceLooksLikeJpeg = false;
        return in;
    };
    // Metadata has no say in the turn: the Left row stays lossless and only loses the carry.
    const auto noMetadata = [](SaveInputs in) {
        in.sourceMayHoldMetadata = false;
        return in;
    };
    const struct {
        const char* what;
        // With neither name giving an extension, .jpg is added. Only the last path component
        // counts, so "/out.png/c" becomes "/out.png/c.jpg", and "c.PNG" is PNG despite its
        // capitals.
        std::string chosen, fullPath;
        SaveInputs source;
        std::string path; // the file to write
        FREE_IMAGE_FORMAT format;
        std::optional<Turn> lossless;
        // fromImage is expected for the PNG and TIFF rows, not for JPEG or BMP.
        bool fromImage, carry;
    } cases[] = {
        {"turned JPEG", "b.jpg", "/out/b.jpg", source(Turn::Right), "/out/b.jpg", FIF_JPEG, Turn::Right,
         false, true},
        {"JPEG as read: a copy", "b.jpg", "/out/b.jpg", source(Turn::None), "/out/b.jpg", FIF_JPEG,
         Turn::None, false, true},
        {"edited JPEG", "b.jpg", "/out/b.jpg", source(std::nullopt), "/out/b.jpg", FIF_JPEG, std::nullopt,
         false, true},
        {"source changed since", "b.jpg", "/out/b.jpg", changed(source(Turn::Flip)), "/out/b.jpg", FIF_JPEG,
         std::nullopt, false, false},
        {"source no JPEG", "b.jpg", "/out/b.jpg", notJpeg(source(Turn::Left)), "/out/b.jpg", FIF_JPEG,
         std::nullopt, false, true},
        {"source without metadata", "b.jpg", "/out/b.jpg", noMetadata(source(Turn::Left)), "/out/b.jpg",
         FIF_JPEG, Turn::Left, false, false},
        {"no extension", "b", "/out/b", source(Turn::Half), "/out/b.jpg", FIF_JPEG, Turn::Half, false, true},
        {"no name chosen", "", "/out/c.PNG", source(Turn::Half), "/out/c.PNG", FIF_PNG, std::nullopt, true,
         true},
        {"no name, no extension", "", "/out.png/c", source(Turn::Half), "/out.png/c.jpg", FIF_JPEG,
         Turn::Half, false, true},
        {"turned, as PNG", "b.png", "/out/b.png", source(Turn::Right), "/out/b.png", FIF_PNG, std::nullopt,
         true, true},
        {"turned, as TIFF", "b.tif", "/out/b.tif", source(Turn::Right), "/out/b.tif", FIF_TIFF, std::nullopt,
         true, true},
        {"PNG, source changed", "b.png", "/out/b.png", changed(source(std::nullopt)), "/out/b.png", FIF_PNG,
         std::nullopt, true, false},
        {"BMP", "b.bmp", "/out/b.bmp", source(Turn::Right), "/out/b.bmp", FIF_BMP, std::nullopt, false,
         false},
        {"BMP from a source without metadata", "b.bmp", "/out/b.bmp", noMetadata(source(std::nullopt)),
         "/out/b.bmp", FIF_BMP, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SaveInputs in = c.source;
        in.chosenName = c.chosen;
        in.fullPath = c.fullPath;
        const SavePlan plan = PlanSave(in);
        EXPECT_EQ(plan.path, c.path);
        EXPECT_EQ(plan.format, c.format);
        // The source path is filled in even when nothing may be taken from it, so losslessTurn and
        // carryMetadata must be checked before using it.
        EXPECT_EQ(plan.sourcePath, "/photos/a.jpg");
        EXPECT_EQ(plan.losslessTurn, c.lossless);
        EXPECT_EQ(plan.fromWorkingImage, c.fromImage);
        EXPECT_EQ(plan.carryMetadata, c.carry);
        // The first bytes are read exactly when they can decide the way.
        in.sourceLooksLikeJpeg = true;
        // The flag was just forced to true, so this asks whether a JPEG source would allow the
        // turn. The "source no JPEG" row planned none, yet here both sides are true; for a BMP
        // target both are false.
        EXPECT_EQ(MayTurnLosslessly(in), PlanSave(in).losslessTurn.has_value());
    }
}

} // namespace
} // namespace lumora
