#pragma once
// Memory for photos' pixels: blocks aligned to huge pages, the last ones given back kept for the
// next photo of about their size, MagickCore's pixel caches taken from the same pool, and the
// faulting in of fresh blocks on a thread of their own.
#include <atomic>
#include <cstddef>
#include <thread>

namespace lumora {

// A mapping of pixel memory: where it starts and how long it is.
struct PixelMapping {
    void* address = nullptr;
    std::size_t length = 0;
};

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

// MagickCore's aligned memory methods (ImagingRuntime sets them): a photo's pixel cache comes
// from the pool, anything smaller from the heap.
void* AcquireAlignedMagickMemory(std::size_t size, std::size_t alignment);
void RelinquishAlignedMagickMemory(void* memory);

// Faults in `length` bytes at `memory`, in steps, on a thread of its own while the caller fills
// them from the other end: the page faults of fresh memory, dear in a virtual machine, are then
// taken on the other core. `fromTheEnd` for a fill from the start (a copy); from the start for a
// fill from the end (a JPEG's rows go bottom-up). Stops once the filling is done.
class Prefault {
public:
    Prefault(void* memory, std::size_t length, bool fromTheEnd);
    ~Prefault();
    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;

private:
    static constexpr std::size_t kStep = std::size_t(8) << 20;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace lumora
