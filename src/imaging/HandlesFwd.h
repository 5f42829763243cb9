#pragma once
// The owning handles of the two libraries' pixel objects, without the libraries' headers: what a
// class that holds a photo, but never touches its pixels, needs to declare it.
#include <cstddef>
#include <memory>

struct FIBITMAP;
struct _Image;
typedef struct _Image Image;

namespace lumora {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const noexcept;
};
struct ImageDeleter {
    void operator()(Image* image) const noexcept;
};

using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// Gives a bitmap that wraps external pixels the mapping they live in: BitmapDeleter gives it back
// to the pixel memory pool (FreePixelMemory, see PixelMemory.h) after unloading the bitmap.
void AttachPixelMapping(FIBITMAP* bitmap, void* address, std::size_t length);

using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

} // namespace lumora
