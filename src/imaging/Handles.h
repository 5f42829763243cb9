#pragma once
// Owning handles for the two libraries' pixel objects, and the MagickCore
// headers every user of the working image needs.
#include <FreeImage.h>
#include <magick/MagickCore.h>

#include <memory>

namespace lumora {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const noexcept { FreeImage_Unload(bitmap); }
};
struct ImageDeleter {
    void operator()(Image* image) const noexcept { DestroyImage(image); }
};

// An 8-bit channel value as a Q16 quantum (the inverse of MagickCore's public
// ScaleQuantumToChar; its own ScaleCharToQuantum is private in this generation).
static_assert(MAGICKCORE_QUANTUM_DEPTH == 16, "Lumora is built against the Q16 MagickCore");
constexpr Quantum CharToQuantum(unsigned char value) {
    return Quantum(value * 257u);
}

using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

} // namespace lumora
