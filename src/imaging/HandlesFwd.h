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
// (FreePixelMemory) after unloading the bitmap.
void AttachPixelMapping(FIBITMAP* bitmap, void* address, std::size_t length);
// Memory for a bitmap's pixels, aligned to huge pages and advised to use them: filling a photo's
// worth of it faults once per 2 MiB instead of once per page. Null when memory runs out;
// given to a bitmap with AttachPixelMapping. Its contents are undefined: the last photo's memory
// of the same size may be given again.
void* AllocatePixelMemory(std::size_t length) noexcept;
// Gives back pixel memory: AllocatePixelMemory's (which may keep it for the next photo of its
// size) or any other mapping of `length` bytes.
void FreePixelMemory(void* address, std::size_t length) noexcept;
// The same for memory of AllocatePixelMemory's whose length is not known; false, and nothing
// done, for any other address.
bool GiveBackPixelMemory(void* address) noexcept;
// Blocks given back are kept from this size up: below it, fresh memory costs little.
constexpr std::size_t kPixelMemoryKeptAtLeast = std::size_t(16) << 20;
// Sees that two blocks serving what the pool's block at `address` was asked for (a sixteenth
// larger, so a border fits too) are kept, already backed, for the next edit's copy of the photo
// and MagickCore's copy of that; they are filled on a thread of their own. Nothing for any other
// address, when two are kept already, or when free memory is short.
void KeepPixelMemoryReadyLike(const void* address) noexcept;
// Waits until the blocks KeepPixelMemoryReadyLike asked for are kept.
void WaitUntilPixelMemoryReady() noexcept;
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

} // namespace lumora
