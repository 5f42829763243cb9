#include "core/WindowFitting.h"

#include <gtest/gtest.h>

using namespace lumora;

// The worked examples on a 1024 x 768 screen (maxW 849, maxH 636).
TEST(WindowFitting, WorkedExamplesOn1024x768) {
    struct Case {
        bool photo;
        int photoW, photoH;
        int viewW, viewH;
        int top; // only where the rectangle itself is checked; else derived
    };
    const Case cases[] = {
        {false, 0, 0, 768, 576, 64},      {true, 3000, 2000, 849, 566, 69}, {true, 150, 100, 200, 133, 285},
        {true, 2000, 3000, 424, 636, 34}, {true, 1000, 1000, 636, 636, 34}, {true, 1600, 1200, 849, 636, 34},
        {true, 849, 500, 849, 500, 102},  {true, 200, 150, 200, 150, 277},  {true, 199, 300, 200, 301, 201},
        {true, 100, 400, 200, 800, -48},  {true, 640, 480, 640, 480, 112},  {true, 480, 640, 477, 636, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.photoW << "x" << c.photoH);
        const Rect r = FitClientRect(1024, 768, c.photo, c.photoW, c.photoH);
        EXPECT_EQ(r.Width(), c.viewW);
        EXPECT_EQ(r.Height(), c.viewH + 64);
        EXPECT_EQ(r.left, (1024 - c.viewW) / 2);
        EXPECT_EQ(r.top, c.top);
    }
    EXPECT_EQ(FitClientRect(1024, 768, false, 0, 0), (Rect{128, 64, 896, 704}));
    EXPECT_EQ(FitClientRect(1024, 768, true, 3000, 2000), (Rect{87, 69, 936, 699}));
    EXPECT_EQ(FitClientRect(1024, 768, true, 150, 100), (Rect{412, 285, 612, 482}));
    EXPECT_EQ(FitClientRect(1024, 768, true, 2000, 3000), (Rect{300, 34, 724, 734}));
}
