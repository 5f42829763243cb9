#include "core/WindowFitting.h"

#include <gtest/gtest.h>

#include <cmath>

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

namespace {

struct Screen {
    const char* name;
    Rect whole;     // in desktop coordinates
    Rect available; // less panels and docks
};

struct Photo {
    const char* name;
    int width, height; // 0 x 0: no photo
};

bool Inside(const Rect& inner, const Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

} // namespace

// Every screen shape people have, every photo shape, with and without window decorations: the
// whole frame lies inside the available area, the view keeps the photo's proportions, and what
// already fitted is exactly where the arithmetic put it.
TEST(WindowFitting, TheFrameStaysInsideTheAvailableAreaOfEveryScreen) {
    const Screen screens[] = {
        {"1024x768", {0, 0, 1024, 768}, {0, 0, 1024, 768}},
        {"1920x1080", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"1366x768", {0, 0, 1366, 768}, {0, 0, 1366, 768}},
        {"2560x1080", {0, 0, 2560, 1080}, {0, 0, 2560, 1080}},
        {"1080x1920 portrait", {0, 0, 1080, 1920}, {0, 0, 1080, 1920}},
        {"1920x1080 less a 40 px panel below", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
        {"1920x1200 less a 28 px top bar and a 64 px dock on the left", {0, 0, 1920, 1200}, {64, 28, 1920, 1200}},
        {"second screen 1280x1024 right of a 1920 one", {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}},
        {"second screen 1366x768 below, with a panel", {0, 1080, 1366, 1848}, {0, 1080, 1366, 1818}},
    };
    const Photo photos[] = {
        {"no photo", 0, 0},       {"3:2", 6000, 4000},       {"2:3", 4000, 6000},    {"square", 3000, 3000},
        {"100x400", 100, 400},    {"150x100", 150, 100},     {"crop result 4:3", 1800, 1350},
        {"small 4:3", 640, 480},  {"panorama", 12000, 2000}, {"tall strip", 300, 4000},
    };
    const FrameMargins decorations[] = {{0, 0, 0, 0}, {4, 30, 4, 4}, {1, 24, 1, 1}};

    for (const Screen& screen : screens)
        for (const Photo& photo : photos)
            for (const FrameMargins& m : decorations) {
                SCOPED_TRACE(testing::Message() << screen.name << ", " << photo.name << ", title bar " << m.top);
                const bool present = photo.width > 0;
                const Rect wanted =
                    FitClientRect(screen.whole.Width(), screen.whole.Height(), present, photo.width, photo.height);
                const Rect client = KeepFrameInside(wanted, screen.whole, screen.available, m);
                const Rect frame{client.left - m.left, client.top - m.top, client.right + m.right,
                                 client.bottom + m.bottom};
                EXPECT_TRUE(Inside(frame, screen.available))
                    << "frame " << frame.left << "," << frame.top << " - " << frame.right << "," << frame.bottom;

                const Rect asWanted{wanted.left + screen.whole.left, wanted.top + screen.whole.top,
                                    wanted.right + screen.whole.left, wanted.bottom + screen.whole.top};
                const Rect wantedFrame{asWanted.left - m.left, asWanted.top - m.top, asWanted.right + m.right,
                                       asWanted.bottom + m.bottom};
                if (Inside(wantedFrame, screen.available)) {
                    EXPECT_EQ(client, asWanted);
                    continue;
                }
                // Scaled down: the view has the proportions window fitting gave it (the photo's, or
                // 4:3 with none), within the one pixel of truncation.
                const double viewW = client.Width(), viewH = client.Height() - kBarsAllowance;
                const double wantW = wanted.Width(), wantH = wanted.Height() - kBarsAllowance;
                EXPECT_LT(viewW, wantW + 0.5);
                EXPECT_TRUE(std::abs(viewW * wantH / wantW - viewH) < 1.0 ||
                            std::abs(viewH * wantW / wantH - viewW) < 1.0)
                    << "view " << viewW << " x " << viewH << " for " << wantW << " x " << wantH;
                // Only moved when its size fits; else as large as it can be: one side touches.
                if (client.Width() != wanted.Width() || client.Height() != wanted.Height()) {
                    EXPECT_TRUE(frame.Width() == screen.available.Width() ||
                                frame.Height() == screen.available.Height());
                }
                // Centred in the available area.
                EXPECT_LE(std::abs((frame.left + frame.right) - (screen.available.left + screen.available.right)), 1);
                EXPECT_LE(std::abs((frame.top + frame.bottom) - (screen.available.top + screen.available.bottom)), 1);
            }
}

// The faults this mends, as first seen on a 16:9 screen: a 3:2 photo got a frame 1126 high and a
// portrait one 1258 high on a 1080 screen, so the bars were off the top.
TEST(WindowFitting, WideScreensNoLongerPushTheBarsOffTheScreen) {
    const Rect screen{0, 0, 1920, 1080};
    const Rect landscape = KeepFrameInside(FitClientRect(1920, 1080, true, 6000, 4000), screen, screen, {});
    EXPECT_EQ(landscape, (Rect{198, 0, 1722, 1080})); // the view 1593 x 1062 becomes 1524 x 1016
    const Rect portrait = KeepFrameInside(FitClientRect(1920, 1080, true, 4000, 6000), screen, screen, {});
    EXPECT_EQ(portrait.top, 0);
    EXPECT_EQ(portrait.Height(), 1080);
    EXPECT_EQ(portrait.Width(), 677); // 1016 * 2 / 3
}
