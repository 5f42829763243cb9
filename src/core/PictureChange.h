#pragma once

namespace lumora {

// Edits whose result's picture follows from the picture of the image, the size unchanged: every
// sample its range minus itself (Negative), or the rows (Flip) or columns (Flop) in reverse order.
// A box of the reduction maps to a box of the same weights, so the picture is the reduction of the
// result, to a level where a mean fell halfway.
enum class PictureChange { None, Negative, Flip, Flop };

} // namespace lumora
