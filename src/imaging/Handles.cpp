#include "imaging/Handles.h"

#include <mutex>
#include <sys/mman.h>
#include <unordered_map>
#include <utility>

namespace lumora {
namespace {

std::mutex g_mappingsMutex;
std::unordered_map<FIBITMAP*, std::pair<void*, std::size_t>> g_mappings;

} // namespace

void AttachPixelMapping(FIBITMAP* bitmap, void* address, std::size_t length) {
    std::lock_guard lock(g_mappingsMutex);
    g_mappings[bitmap] = {address, length};
}

void BitmapDeleter::operator()(FIBITMAP* bitmap) const noexcept {
    std::pair<void*, std::size_t> mapping{nullptr, 0};
    {
        std::lock_guard lock(g_mappingsMutex);
        if (auto found = g_mappings.find(bitmap); found != g_mappings.end()) {
            mapping = found->second;
            g_mappings.erase(found);
        }
    }
    FreeImage_Unload(bitmap);
    if (mapping.first)
        munmap(mapping.first, mapping.second);
}

void ImageDeleter::operator()(Image* image) const noexcept {
    DestroyImage(image);
}

} // namespace lumora
