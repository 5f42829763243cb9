#include "imaging/Handles.h"

#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace lumora {
namespace {

struct Mapping {
    void* address = nullptr;
    std::size_t length = 0;
};

std::mutex g_mappingsMutex;
std::unordered_map<FIBITMAP*, Mapping> g_mappings;
// Pixel memory of AllocatePixelMemory's, and the last of it given back, kept for a photo of the
// same size: memory that has been written stays backed, where fresh memory costs a fault a page
// (and in a virtual machine whose free memory goes back to the host, more). Opening photos from one
// camera in turn, each takes the one before last's.
std::unordered_map<void*, std::size_t> g_anonymous;
// Two: an edit that runs on a copy takes a block for the copy while the photo holds its own.
constexpr std::size_t kSpares = 2;
Mapping g_spares[kSpares]; // the newest first
constexpr std::size_t kSpareAtLeast = std::size_t(16) << 20, kSpareAtMost = std::size_t(512) << 20;

std::size_t WholePages(std::size_t length) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (length + page - 1) / page * page;
}

} // namespace

void AttachPixelMapping(FIBITMAP* bitmap, void* address, std::size_t length) {
    std::lock_guard lock(g_mappingsMutex);
    g_mappings[bitmap] = Mapping{address, length};
}

void* AllocatePixelMemory(std::size_t length) noexcept {
    const std::size_t kept = WholePages(length);
    try {
        std::lock_guard lock(g_mappingsMutex);
        for (Mapping& spare : g_spares)
            if (spare.address && spare.length == kept) {
                void* reused = std::exchange(spare, Mapping{}).address;
                g_anonymous.emplace(reused, kept);
                return reused;
            }
    } catch (...) {
        return nullptr;
    }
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
        std::lock_guard lock(g_mappingsMutex);
        g_anonymous.emplace(aligned, kept);
    } catch (...) {
        munmap(aligned, kept);
        return nullptr;
    }
    return aligned;
}

void FreePixelMemory(void* address, std::size_t length) noexcept {
    if (!address)
        return;
    Mapping unmapped{address, length};
    {
        std::lock_guard lock(g_mappingsMutex);
        if (auto found = g_anonymous.find(address); found != g_anonymous.end()) {
            unmapped.length = found->second;
            g_anonymous.erase(found);
            if (unmapped.length >= kSpareAtLeast && unmapped.length <= kSpareAtMost) {
                // Kept first; the oldest spare goes.
                for (Mapping& spare : g_spares)
                    unmapped = std::exchange(spare, unmapped);
            }
        }
    }
    if (unmapped.address)
        munmap(unmapped.address, unmapped.length);
}

bool GiveBackPixelMemory(void* address) noexcept {
    std::size_t length = 0;
    {
        std::lock_guard lock(g_mappingsMutex);
        const auto found = g_anonymous.find(address);
        if (found == g_anonymous.end())
            return false;
        length = found->second;
    }
    FreePixelMemory(address, length);
    return true;
}

void BitmapDeleter::operator()(FIBITMAP* bitmap) const noexcept {
    Mapping mapping;
    {
        std::lock_guard lock(g_mappingsMutex);
        if (auto found = g_mappings.find(bitmap); found != g_mappings.end()) {
            mapping = found->second;
            g_mappings.erase(found);
        }
    }
    FreeImage_Unload(bitmap);
    FreePixelMemory(mapping.address, mapping.length);
}

void ImageDeleter::operator()(Image* image) const noexcept {
    DestroyImage(image);
}

} // namespace lumora
