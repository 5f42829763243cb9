#include "core/Turn.h"

#include <array>

namespace lumora {
namespace {

// Each turn as the linear part of what it does to (x, y), y pointing down.
struct Matrix {
    int a, b, c, d; // x' = a x + b y, y' = c x + d y
    bool operator==(const Matrix&) const = default;
};

constexpr std::array<Matrix, 8> kMatrices = {{
    {1, 0, 0, 1},   // None
    {0, -1, 1, 0},  // Right
    {-1, 0, 0, -1}, // Half
    {0, 1, -1, 0},  // Left
    {-1, 0, 0, 1},  // Flop
    {1, 0, 0, -1},  // Flip
    {0, 1, 1, 0},   // Transpose
    {0, -1, -1, 0}, // Transverse
}};

Turn FromMatrix(const Matrix& m) {
    for (std::size_t i = 0; i < kMatrices.size(); ++i)
        if (kMatrices[i] == m)
            return Turn(i);
    return Turn::None; // unreachable: the eight are a group
}

} // namespace

Turn Compose(Turn first, Turn then) {
    const Matrix& f = kMatrices[std::size_t(first)];
    const Matrix& t = kMatrices[std::size_t(then)];
    return FromMatrix({t.a * f.a + t.b * f.c, t.a * f.b + t.b * f.d, t.c * f.a + t.d * f.c, t.c * f.b + t.d * f.d});
}

Turn Inverse(Turn turn) {
    switch (turn) {
    case Turn::Right:
        return Turn::Left;
    case Turn::Left:
        return Turn::Right;
    default:
        return turn; // the rest undo themselves
    }
}

bool SwapsSides(Turn turn) {
    return kMatrices[std::size_t(turn)].a == 0;
}

Turn FromExifOrientation(unsigned orientation) {
    static constexpr Turn kByOrientation[] = {Turn::None,  Turn::None,      Turn::Flop,  Turn::Half,
                                              Turn::Flip,  Turn::Transpose, Turn::Right, Turn::Transverse,
                                              Turn::Left};
    return orientation <= 8 ? kByOrientation[orientation] : Turn::None;
}

} // namespace lumora
