#include "imaging/Handles.h"

#include <cstdint>
#include <cstring>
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
    bool owned = false; // anonymous memory now, no longer the file's pages
};

std::mutex g_mappingsMutex;
std::unordered_map<FIBITMAP*, Mapping> g_mappings;

} // namespace

void AttachPixelMapping(FIBITMAP* bitmap, void* address, std::size_t length) {
    std::lock_guard lock(g_mappingsMutex);
    g_mappings[bitmap] = Mapping{address, length, false};
}

void OwnPixelMapping(FIBITMAP* bitmap) noexcept {
    std::lock_guard lock(g_mappingsMutex);
    const auto found = g_mappings.find(bitmap);
    if (found == g_mappings.end() || found->second.owned)
        return;
    Mapping& mapping = found->second;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t length = (mapping.length + page - 1) / page * page;
    // Aligned to a huge page, so that the copy faults once per 2 MiB, not once per page.
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    void* reserved = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return;
    auto* start = static_cast<char*>(reserved);
    auto* fresh = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1));
    if (fresh > start)
        munmap(start, std::size_t(fresh - start));
    if (start + length + kHuge > fresh + length)
        munmap(fresh + length, std::size_t(start + length + kHuge - (fresh + length)));
    madvise(fresh, length, MADV_HUGEPAGE); // only advice
    std::memcpy(fresh, mapping.address, length);
    // Moved over the old mapping, which it replaces: the bitmap's pointer stays valid.
    if (mremap(fresh, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, mapping.address) == MAP_FAILED) {
        munmap(fresh, length);
        return;
    }
    mapping.owned = true;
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
