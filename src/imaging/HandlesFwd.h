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

// Gives a bitmap that wraps external pixels the mapping they live in: BitmapDeleter unmaps it
// after unloading the bitmap.
void AttachPixelMapping(FIBITMAP* bitmap, void* address, std::size_t length);
// Where a bitmap's pixels are a private file mapping, writing them copies page by page, which
// on a whole photo costs far more than the write. This turns them into memory of the bitmap's
// own, at the same address with the same contents, in one copy; it leaves them as they are when
// they already are, or when memory runs out (writes then only stay slow).
void OwnPixelMapping(FIBITMAP* bitmap) noexcept;
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

} // namespace lumora
