#pragma once
// Turns and mirrors a JPEG without decoding it: libjpeg-turbo's lossless transform of the
// compressed blocks (as jpegtran does), every marker copied. This parses the file's bytes, so it
// runs in the reader process only.
#include "core/Turn.h"
#include "imaging/Problem.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

// `out` becomes the JPEG `data` turned by `turn`, with every marker (Exif, XMP, ICC, IPTC,
// comments) copied as it was. With `perfect`, a turn that cannot be done without loss (an edge
// that moves is not a whole number of blocks) fails with ProblemKind::CannotSave, so the caller
// re-encodes instead; without it, the partial blocks at those edges are trimmed away (as for a
// thumbnail). A progressive JPEG comes out progressive; an arithmetic-coded one comes out
// Huffman-coded (TurboJPEG 2.1 cannot write arithmetic coding in a transform), its coefficients
// unchanged, so still without loss. The Exif orientation tag is left as it was (the caller sets
// it); libjpeg-turbo, as jpegtran, rewrites the Exif pixel dimensions when the size changes.
// Fails with ProblemKind::Damaged on data that is no JPEG or is damaged, even where the library
// only warns (truncated or corrupt scan data), `out` then empty.
bool TransformJpeg(const std::uint8_t* data, std::size_t size, Turn turn, bool perfect,
                   std::vector<std::uint8_t>& out, Problem& problem);

// Width and height from the JPEG's frame header; false when it has none.
bool JpegDimensions(const std::uint8_t* data, std::size_t size, unsigned& width, unsigned& height);

} // namespace lumora
