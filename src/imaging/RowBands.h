#pragma once
// Where a decoder puts a photo's rows a band at a time, top band first, so that each band can go
// on while the next is decoded (the reader writes it into the memory file that carries the photo
// to the program).
#include <cstddef>
#include <cstdint>

namespace lumora {

class RowBands {
public:
    // The memory for the photo's rows first .. first + count (counted from the top), as a bitmap
    // stores them: the last of them first, the bitmap's pitch apart. Null stops the decode.
    virtual std::uint8_t* Place(unsigned first, unsigned count) noexcept = 0;
    // Those rows are decoded; false stops the decode.
    virtual bool Done(unsigned first, unsigned count) noexcept = 0;

protected:
    ~RowBands() = default;
};

} // namespace lumora
