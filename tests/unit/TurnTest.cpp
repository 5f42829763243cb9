#include "core/Turn.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora {
namespace {

// A 3 x 2 picture whose every pixel differs, turned by hand, the way the edits turn it.
using Picture = std::vector<std::vector<int>>; // rows of pixels

Picture Apply(const Picture& p, Turn turn) {
    const int h = int(p.size()), w = int(p[0].size());
    const bool swap = SwapsSides(turn);
    Picture out(std::size_t(swap ? w : h), std::vector<int>(std::size_t(swap ? h : w)));
    for (int y = 0; y < int(out.size()); ++y)
        for (int x = 0; x < int(out[0].size()); ++x) {
            int sx = x, sy = y; // where the pixel at (x, y) of the result comes from
            switch (turn) {
            case Turn::None: break;
            case Turn::Right: sx = y, sy = h - 1 - x; break;
            case Turn::Half: sx = w - 1 - x, sy = h - 1 - y; break;
            case Turn::Left: sx = w - 1 - y, sy = x; break;
            case Turn::Flop: sx = w - 1 - x; break;
            case Turn::Flip: sy = h - 1 - y; break;
            case Turn::Transpose: sx = y, sy = x; break;
            case Turn::Transverse: sx = w - 1 - y, sy = h - 1 - x; break;
            }
            out[std::size_t(y)][std::size_t(x)] = p[std::size_t(sy)][std::size_t(sx)];
        }
    return out;
}

const Picture kPicture = {{1, 2, 3}, {4, 5, 6}};
constexpr Turn kAll[] = {Turn::None, Turn::Right,     Turn::Half,      Turn::Left,
                         Turn::Flop, Turn::Flip, Turn::Transpose, Turn::Transverse};

TEST(Turn, ComposingIsDoingOneAfterTheOther) {
    for (Turn first : kAll)
        for (Turn then : kAll) {
            SCOPED_TRACE(testing::Message() << int(first) << " then " << int(then));
            EXPECT_EQ(Apply(Apply(kPicture, first), then), Apply(kPicture, Compose(first, then)));
        }
    for (Turn turn : kAll)
        EXPECT_EQ(Apply(Apply(kPicture, turn), Inverse(turn)), kPicture) << int(turn);
    // What the hand-made turns mean: a quarter clockwise puts the bottom-left pixel top-left.
    EXPECT_EQ(Apply(kPicture, Turn::Right), (Picture{{4, 1}, {5, 2}, {6, 3}}));
    EXPECT_EQ(Compose(Turn::Right, Turn::Right), Turn::Half);
    EXPECT_EQ(Compose(Turn::Flop, Turn::Flip), Turn::Half);
}

TEST(Turn, ExifOrientationsBecomeTheTurnThatMakesThemUpright) {
    // Stored pixels as a camera writes them for each orientation, from the upright picture.
    struct Case {
        unsigned orientation;
        Turn stored; // how the camera's stored pixels relate to the upright picture
    } const cases[] = {
        {1, Turn::None}, {2, Turn::Flop},      {3, Turn::Half},  {4, Turn::Flip},
        {5, Turn::Transpose}, {6, Turn::Left}, {7, Turn::Transverse}, {8, Turn::Right},
    };
    for (const Case& c : cases) {
        const Picture stored = Apply(kPicture, c.stored);
        EXPECT_EQ(Apply(stored, FromExifOrientation(c.orientation)), kPicture) << c.orientation;
    }
    EXPECT_EQ(FromExifOrientation(0), Turn::None);
    EXPECT_EQ(FromExifOrientation(9), Turn::None);
}

} // namespace
} // namespace lumora
