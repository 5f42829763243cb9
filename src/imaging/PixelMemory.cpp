#include "imaging/PixelMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace lumora {
namespace {

// The pool's blocks in use and those kept, under one lock.
std::mutex g_poolMutex;
// Pixel memory of AllocatePixelMemory's, and the last of it given back, kept for a photo of the
// same size: memory that has been written stays backed, where fresh memory costs a fault a page
// (and in a virtual machine whose free memory goes back to the host, more). Opening photos from one
// camera in turn, each takes the one before last's.
struct Block {
    std::size_t length = 0; // mapped
    std::size_t asked = 0;  // of that, what its user asked for
};
std::unordered_map<void*, Block> g_anonymous;
// An edit that runs on a copy takes a block for the copy while the photo holds its own, and a
// change of colour space has MagickCore copy that copy into another: two are made ready
// (KeepPixelMemoryReadyLike). A third keeps the block an Undo gives back from pushing one of
// them out.
constexpr std::size_t kSpares = 3, kReady = 2;
PixelMapping g_spares[kSpares]; // the newest first
constexpr std::size_t kSpareAtMost = std::size_t(512) << 20;

// The thread that fills the blocks KeepPixelMemoryReadyLike asks for. Declared after the pool, so
// joined before it goes.
struct Readying {
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> busy{false}, leaving{false};
    ~Readying() {
        leaving = true; // the program ends: no need to finish
        if (thread.joinable())
            thread.join();
    }
} g_readying;

std::size_t WholePages(std::size_t length) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (length + page - 1) / page * page;
}

// A new block, aligned to huge pages and advised to use them; not yet backed.
void* MapFresh(std::size_t length) noexcept {
    const std::size_t kept = WholePages(length);
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    void* reserved = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    // Only the aligned part is kept.
    auto* start = static_cast<char*>(reserved);
    auto* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1));
    if (aligned > start)
        munmap(start, std::size_t(aligned - start));
    if (start + length + kHuge > aligned + kept)
        munmap(aligned + kept, std::size_t(start + length + kHuge - (aligned + kept)));
    madvise(aligned, kept, MADV_HUGEPAGE); // only advice
    try {
        std::lock_guard lock(g_poolMutex);
        g_anonymous.emplace(aligned, Block{kept, kept});
    } catch (...) {
        munmap(aligned, kept);
        return nullptr;
    }
    return aligned;
}

// A kept block serves a request of its length or up to an eighth less: a photo with a border, or
// its display bitmap, is a little larger than the photo.
bool Serves(const PixelMapping& spare, std::size_t kept) {
    return spare.address && spare.length >= kept && spare.length - kept <= kept / 8;
}

// How many spares would serve this (whole-page) length. The caller holds the lock.
std::size_t SparesFor(std::size_t kept) {
    std::size_t count = 0;
    for (const PixelMapping& spare : g_spares)
        count += Serves(spare, kept);
    return count;
}

} // namespace

void* AllocatePixelMemory(std::size_t length) noexcept {
    const std::size_t kept = WholePages(length);
    try {
        std::lock_guard lock(g_poolMutex);
        PixelMapping* best = nullptr; // the smallest that serves, the newest of those
        for (PixelMapping& spare : g_spares)
            if (Serves(spare, kept) && (!best || spare.length < best->length))
                best = &spare;
        if (best) {
            const PixelMapping reused = std::exchange(*best, PixelMapping{});
            g_anonymous.emplace(reused.address, Block{reused.length, kept});
            return reused.address;
        }
    } catch (...) {
        return nullptr;
    }
    return MapFresh(length);
}

// Kept first, the oldest spare going in its place, or unmapped.
bool GiveBackPixelMemory(void* address) noexcept {
    PixelMapping unmapped;
    {
        std::lock_guard lock(g_poolMutex);
        const auto found = g_anonymous.find(address);
        if (found == g_anonymous.end())
            return false;
        unmapped = PixelMapping{address, found->second.length};
        g_anonymous.erase(found);
        if (unmapped.length >= kPixelMemoryKeptAtLeast && unmapped.length <= kSpareAtMost)
            for (PixelMapping& spare : g_spares) {
                unmapped = std::exchange(spare, unmapped);
                if (!unmapped.address)
                    break; // a free place: nothing goes
            }
    }
    if (unmapped.address)
        munmap(unmapped.address, unmapped.length);
    return true;
}

void FreePixelMemory(void* address, std::size_t length) noexcept {
    if (address && !GiveBackPixelMemory(address))
        munmap(address, length);
}

void KeepPixelMemoryReadyLike(const void* address) noexcept {
    std::size_t asked = 0, made = 0;
    try {
        std::lock_guard lock(g_poolMutex);
        const auto found = g_anonymous.find(const_cast<void*>(address));
        if (found == g_anonymous.end())
            return;
        asked = found->second.asked;
        // A sixteenth more, so that an edit that adds a little (a border) is served too.
        made = WholePages(asked + asked / 16);
        if (asked < kPixelMemoryKeptAtLeast || made > kSpareAtMost || SparesFor(asked) >= kReady)
            return;
    } catch (...) {
        return;
    }
    // Only where memory is plentiful: held idle, they must not push anything else out.
    const long freePages = sysconf(_SC_AVPHYS_PAGES);
    if (freePages <= 0 || made * kReady * 8 > std::size_t(freePages) * WholePages(1))
        return;
    std::lock_guard lock(g_readying.mutex);
    if (g_readying.busy.exchange(true))
        return; // one at a time; the next idle moment asks again
    if (g_readying.thread.joinable())
        g_readying.thread.join(); // done already
    try {
        g_readying.thread = std::thread([asked, made] {
            // Fresh memory is faulted in here, off the thread that waits for the edit.
            for (std::size_t count = 0; count < kReady; ++count) {
                {
                    std::lock_guard lock(g_poolMutex);
                    if (SparesFor(asked) >= kReady)
                        break;
                }
                void* block = MapFresh(made);
                if (!block)
                    break;
                auto* bytes = static_cast<volatile unsigned char*>(block);
                for (std::size_t at = 0; at < made && !g_readying.leaving; at += 4096)
                    bytes[at] = 0;
                GiveBackPixelMemory(block);
            }
            g_readying.busy = false;
        });
    } catch (...) {
        g_readying.busy = false;
    }
}

void WaitUntilPixelMemoryReady() noexcept {
    std::lock_guard lock(g_readying.mutex);
    if (g_readying.thread.joinable())
        g_readying.thread.join();
}

namespace {

// Pixel caches in huge pages: a 24 MP photo is 190 MB at 16 bits a channel, and touching that
// much memory page by page costs more than most edits of it.
constexpr std::size_t kHugePage = 2u << 20;

} // namespace

void* AcquireAlignedMagickMemory(std::size_t size, std::size_t alignment) {
    // A photo's pixel cache comes from the pool the display bitmaps use: a block given back by the
    // last photo or edit of the same size is still backed by memory, where a fresh one costs a
    // fault every 2 MiB (and here, memory given back to the host).
    if (size >= kPixelMemoryKeptAtLeast && alignment <= kHugePage)
        return AllocatePixelMemory(size);
    const bool huge = size >= kHugePage;
    void* memory = nullptr;
    if (posix_memalign(&memory, huge ? kHugePage : std::max<std::size_t>(alignment, sizeof(void*)), size) !=
        0)
        return nullptr;
    if (huge)
        madvise(memory, (size + 4095) & ~std::size_t(4095), MADV_HUGEPAGE); // only advice
    return memory;
}

void RelinquishAlignedMagickMemory(void* memory) {
    if (!GiveBackPixelMemory(memory))
        std::free(memory);
}

Prefault::Prefault(void* memory, std::size_t length, bool fromTheEnd) {
    if (length < 2 * kStep)
        return; // not worth a thread
    try {
        m_thread = std::thread([this, bytes = static_cast<std::uint8_t*>(memory), length, fromTheEnd] {
#ifndef MADV_POPULATE_WRITE
            constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14
#endif
            for (std::size_t done = 0; done < length && !m_done.load(std::memory_order_relaxed); done += kStep) {
                const std::size_t part = std::min(kStep, length - done);
                const std::size_t at = fromTheEnd ? length - done - part : done;
                if (madvise(bytes + at, part, MADV_POPULATE_WRITE) != 0)
                    break; // an older kernel: the filling faults them in itself
            }
        });
    } catch (...) {
        // no thread to be had: the filling faults them in itself
    }
}

Prefault::~Prefault() {
    m_done = true;
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace lumora
