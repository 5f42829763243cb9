#include "core/PhotoGeometry.h"

#include <gtest/gtest.h>

using namespace lumora;

// The worked examples of Crop For Print.
TEST(PhotoGeometry, CropPlans) {
    struct Case {
        Rect box;
        int cw, ch, cols, rows;
        bool portrait;
        int x0, y0, W, H, CW, CH, M;
    };
    const Case cases[] = {
        {{2, 28, 638, 452}, 640, 480, 640, 480, false, 2, 28, 636, 424, 636, 477, 26},
        {{60, 50, 420, 590}, 480, 640, 480, 640, true, 60, 50, 360, 540, 405, 540, 22},
        {{94, 98, 754, 538}, 849, 636, 2000, 1500, false, 221, 231, 1555, 1037, 1555, 1166, 64},
        // Touching the right and bottom edges; the image edge clamps x1 and y1.
        {{0, 0, 640, 480}, 640, 480, 640, 480, false, 0, 0, 640, 480, 640, 480, 0},
        // A box a few pixels across over an enlarged photo: nothing left in image pixels.
        {{10, 10, 12, 12}, 800, 600, 100, 75, false, 1, 1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.left << "," << c.box.top);
        const CropPlan p = PlanCropForPrint(c.box, c.cw, c.ch, c.cols, c.rows, c.portrait);
        EXPECT_EQ(p.x0, c.x0);
        EXPECT_EQ(p.y0, c.y0);
        EXPECT_EQ(p.W, c.W);
        EXPECT_EQ(p.H, c.H);
        EXPECT_EQ(p.CW, c.CW);
        EXPECT_EQ(p.CH, c.CH);
        EXPECT_EQ(p.Margin(), c.M);
    }
    // A flat box on a landscape photo: the crop is taller than its canvas.
    const CropPlan flat = PlanCropForPrint({0, 0, 100, 90}, 640, 480, 640, 480, false);
    EXPECT_LT(flat.Margin(), 0);
}

TEST(PhotoGeometry, RedEyeCircles) {
    struct Case {
        Rect box;
        int cw, ch, cols, rows;
        RedEyeCircle circle;
    };
    const Case cases[] = {
        {{100, 50, 110, 60}, 640, 480, 640, 480, {104, 54, 5}},
        {{101, 52, 110, 60}, 400, 300, 800, 600, {210, 111, 9}},
        {{0, 0, 8, 6}, 640, 480, 640, 480, {4, 3, 4}},
        {{100, 50, 101, 51}, 640, 480, 640, 480, {100, 50, 1}},  // 1 x 1 gives sides of 2
        {{100, 50, 119, 53}, 640, 480, 640, 480, {109, 51, 10}}, // flat: the circle reaches past it
        {{0, 0, 1, 1}, 800, 600, 100, 75, {0, 0, 0}},            // enlarged photo: radius 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.left << "," << c.box.top);
        EXPECT_EQ(MapRedEyeBox(c.box, c.cw, c.ch, c.cols, c.rows), c.circle);
    }
}

TEST(PhotoGeometry, InsideClient) {
    EXPECT_TRUE(InsideClient({0, 0, 640, 480}, 640, 480));
    EXPECT_FALSE(InsideClient({0, 0, 641, 480}, 640, 480));
    EXPECT_FALSE(InsideClient({-1, 0, 10, 10}, 640, 480));
    EXPECT_TRUE(InsideClient({}, 640, 480));
}
