#include "TestSupport.h"
#include "imaging/PhotoEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace lumora {
namespace {

using test::Rgb;

double Luma(Rgb c) {
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
}

TEST(Sepia, WarmBrownOfTheSameLightness) {
    ImagePtr image = test::MakeImage(8, 1, [](int x, int) {
        const Rgb samples[] = {{128, 128, 128}, {30, 30, 30},    {200, 60, 20}, {20, 90, 200},
                               {0, 0, 0},       {255, 255, 255}, {70, 140, 70}, {240, 240, 200}};
        return samples[x];
    });
    Rgb before[8];
    for (int x = 0; x < 8; ++x)
        before[x] = test::ImagePixel(image.get(), x, 0);
    Problem problem;
    ASSERT_TRUE(SepiaImage(image.get(), problem)) << problem.reason;
    for (int x = 0; x < 8; ++x) {
        const Rgb after = test::ImagePixel(image.get(), x, 0);
        EXPECT_NEAR(Luma(after), Luma(before[x]), 1.5) << x;
        EXPECT_GE(after[0], after[1]) << x;
        EXPECT_GE(after[1], after[2]) << x;
    }
    // Mid tones are visibly brown, not grey.
    const Rgb mid = test::ImagePixel(image.get(), 0, 0);
    EXPECT_GT(mid[0] - mid[2], 30);
}

// Sepia reports its rows as MagickCore's edits do, and stops when told to.
TEST(Sepia, ReportsItsProgressAndStopsWhenTold) {
    struct Watch {
        long long rows = 0, extent = 0, stopAt = -1;
    };
    const auto monitor = [](const char*, const MagickOffsetType offset, const MagickSizeType extent,
                            void* data) -> MagickBooleanType {
        auto* watch = static_cast<Watch*>(data);
        watch->rows = offset + 1;
        watch->extent = (long long)extent;
        return offset == watch->stopAt ? MagickFalse : MagickTrue;
    };
    for (const long long stopAt : {-1LL, 15LL}) { // reported every sixteenth row
        SCOPED_TRACE(stopAt);
        ImagePtr image = test::MakeImage(4, 40, [](int, int) { return Rgb{200, 60, 20}; });
        Watch watch;
        watch.stopAt = stopAt;
        SetImageProgressMonitor(image.get(), monitor, &watch);
        Problem problem;
        EXPECT_EQ(SepiaImage(image.get(), problem), stopAt < 0);
        EXPECT_EQ(watch.extent, 40);
        EXPECT_EQ(watch.rows, stopAt < 0 ? 40 : stopAt + 1);
        if (stopAt >= 0) {
            EXPECT_EQ(problem.kind, ProblemKind::Cancelled);
        }
    }
}

TEST(Sepia, ColoursAGreyImage) {
    ImagePtr image = test::MakeImage(3, 3, [](int, int) { return Rgb{120, 120, 120}; });
    SetImageColorspace(image.get(), GRAYColorspace);
    ASSERT_TRUE(SepiaImage(image.get()));
    const Rgb c = test::ImagePixel(image.get(), 1, 1);
    EXPECT_GT(c[0], c[2]);
    EXPECT_FALSE(SepiaImage(nullptr));
}

TEST(RedEye, WhichPixelsCount) {
    const struct {
        double r, g, b;
        bool red;
    } cases[] = {
        {0.8, 0.2, 0.2, true},   {0.4, 0.1, 0.15, true},
        {0.9, 0.45, 0.45, true}, {0.8, 0.5, 0.4, false},   // skin
        {0.9, 0.9, 0.9, false},  {0.1, 0.02, 0.02, false}, // too dark to judge
        {0.8, 0.2, 0.6, false},  {0.2, 0.8, 0.1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRedEyePixel(c.r, c.g, c.b), c.red) << c.r << " " << c.g << " " << c.b;
}

// A 21 x 21 picture: red pupils everywhere except a skin-coloured column.
ImagePtr RedField() {
    return test::MakeImage(21, 21, [](int x, int) {
        return x == 10 ? Rgb{200, 130, 110} : Rgb{210, 40, 45};
    });
}

TEST(RedEye, ReplacesRedInsideTheCircleByTheEyeColour) {
    const struct {
        int mode;
        bool (*looks)(Rgb);
    } cases[] = {
        {kRedEyeBlack, [](Rgb c) { return c[0] == c[1] && c[1] == c[2]; }},
        {kRedEyeBlue, [](Rgb c) { return c[2] > c[1] && c[1] > c[0]; }},
        {kRedEyeBrown, [](Rgb c) { return c[0] > c[1] && c[1] > c[2] && c[0] < 2.5 * c[1] + 5; }},
        {kRedEyeGreen, [](Rgb c) { return c[1] > c[0] && c[1] > c[2]; }},
    };
    const Rgb red{210, 40, 45}, skin{200, 130, 110};
    for (const auto& c : cases) {
        ImagePtr image = RedField();
        ASSERT_TRUE(ReduceRedEyeImage(image.get(), 10, 10, 5, c.mode));
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 21; ++x) {
                const Rgb now = test::ImagePixel(image.get(), x, y);
                const bool inside = (x - 10) * (x - 10) + (y - 10) * (y - 10) <= 25;
                if (x == 10) {
                    EXPECT_EQ(now, skin) << x << "," << y;
                } else if (!inside) {
                    EXPECT_EQ(now, red) << x << "," << y;
                } else {
                    EXPECT_TRUE(c.looks(now)) << "mode " << c.mode << " at " << x << "," << y;
                    // As bright as the pupil's green and blue say, not as its red.
                    EXPECT_NEAR(Luma(now), (0.587 * red[1] + 0.114 * red[2]) / 0.701, 1.5)
                        << "mode " << c.mode;
                }
            }
        }
    }
}

// A black repair makes a pupil: pure red goes black, a bright red eye dark, the soft edge keeps
// the brightness its green and blue give it, and a highlight (not red) stays.
TEST(RedEye, BlackMakesADarkPupil) {
    const struct {
        const char* name;
        Rgb before;
        double most; // the brightest channel after, at most
    } cases[] = {
        {"pure red", {255, 0, 0}, 1},
        {"bright red eye", {240, 70, 60}, 70},
        {"deep red eye", {150, 20, 25}, 22},
        {"edge, half skin", {220, 110, 100}, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr image = test::MakeImage(5, 5, [&](int, int) { return c.before; });
        ASSERT_TRUE(ReduceRedEyeImage(image.get(), 2, 2, 2, kRedEyeBlack));
        const Rgb now = test::ImagePixel(image.get(), 2, 2);
        EXPECT_EQ(now[0], now[1]);
        EXPECT_EQ(now[1], now[2]);
        EXPECT_LE(std::max({now[0], now[1], now[2]}), c.most);
        if (c.before[1] > 0) {
            EXPECT_GT(now[1], 0) << "not flat black where green and blue say otherwise";
        }
    }
    // The catch light is white, not red: it stays.
    ImagePtr highlight = test::MakeImage(5, 5, [](int, int) { return Rgb{250, 250, 250}; });
    ASSERT_TRUE(ReduceRedEyeImage(highlight.get(), 2, 2, 2, kRedEyeBlack));
    EXPECT_EQ(test::ImagePixel(highlight.get(), 2, 2), (Rgb{250, 250, 250}));
}

TEST(RedEye, CirclesPastTheEdgesAndTinyCircles) {
    const struct {
        int x, y, radius;
        int changed; // pixels replaced in a 21 x 21 red field with a skin column
    } cases[] = {
        {0, 0, 3, 11},                    // a quarter circle at the corner
        {10, 10, 0, 0},                   // the centre is skin
        {3, 3, 0, 1},                     // one pixel
        {-50, -50, 10, 0},                // entirely outside
        {10, 10, -1, 0},                  // negative radius
        {10, 10, 1000, 420},              // everything but the skin column
        {20, 20, 1, 3},                   // corner: centre, left and above
        {2147483000, 5, 2147483000, 400}, // a huge circle grazing the left edge
    };
    for (const auto& c : cases) {
        ImagePtr image = RedField();
        ASSERT_TRUE(ReduceRedEyeImage(image.get(), c.x, c.y, c.radius, kRedEyeBlack))
            << c.x << "," << c.y << " r" << c.radius;
        int changed = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x) {
                const Rgb now = test::ImagePixel(image.get(), x, y);
                changed += now[0] == now[1] && now[1] == now[2];
            }
        EXPECT_EQ(changed, c.changed) << c.x << "," << c.y << " r" << c.radius;
    }
    ImagePtr image = RedField();
    EXPECT_FALSE(ReduceRedEyeImage(image.get(), 5, 5, 3, 4));
    EXPECT_FALSE(ReduceRedEyeImage(nullptr, 5, 5, 3, 0));
}

} // namespace
} // namespace lumora
