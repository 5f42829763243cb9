#pragma once
// The eight ways a picture can be turned a quarter at a time and mirrored: what a run of Rotate,
// Flip and Flop edits adds up to, and what a camera's Exif orientation asks of the stored pixels.
// The lossless JPEG save turns the compressed blocks by one of these.
#include <cstdint>

namespace lumora {

enum class Turn : std::uint8_t {
    None,
    Right,      // a quarter clockwise
    Half,       // half a turn
    Left,       // a quarter anticlockwise
    Flop,       // mirrored left to right (MagickCore's Flop, jpegtran -flip horizontal)
    Flip,       // mirrored top to bottom (MagickCore's Flip, jpegtran -flip vertical)
    Transpose,  // mirrored across the diagonal from the top-left corner
    Transverse, // mirrored across the diagonal from the top-right corner
};

// `first`, then `then`.
Turn Compose(Turn first, Turn then);
// What undoes it.
Turn Inverse(Turn turn);
// Whether width and height trade places.
bool SwapsSides(Turn turn);
// The turn that makes pixels stored with this Exif orientation (1..8) upright; None for any
// other value.
Turn FromExifOrientation(unsigned orientation);

} // namespace lumora
