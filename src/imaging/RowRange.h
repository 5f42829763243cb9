#pragma once
#include <cstddef>
#include <cstdint>

namespace lumora {

// Rows of an image, top row 0; the default is all of them. Clamped to the image where used.
struct RowRange {
    std::size_t first = 0;
    std::size_t count = SIZE_MAX;
};

} // namespace lumora
