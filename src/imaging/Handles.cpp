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

} // namespace

void AttachPixelMapping(FIBITMAP* bitmap, void* address, std::size_t length) {
    std::lock_guard lock(g_mappingsMutex);
    g_mappings[bitmap] = Mapping{address, length};
}

void* AllocatePixelMemory(std::size_t length) noexcept {
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    void* reserved = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    // Only the aligned part is kept.
    auto* start = static_cast<char*>(reserved);
    auto* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1));
    if (aligned > start)
        munmap(start, std::size_t(aligned - start));
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t kept = (length + page - 1) / page * page;
    if (start + length + kHuge > aligned + kept)
        munmap(aligned + kept, std::size_t(start + length + kHuge - (aligned + kept)));
    madvise(aligned, kept, MADV_HUGEPAGE); // only advice
    return aligned;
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
    if (mapping.address)
        munmap(mapping.address, mapping.length);
}

void ImageDeleter::operator()(Image* image) const noexcept {
    DestroyImage(image);
}

} // namespace lumora
