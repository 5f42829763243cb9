/*
 * Destroys the libraries' pixel objects for their owning handles, with a mutex-guarded table
 * remembering which bitmaps wrap external memory.
 */
#include "imaging/Handles.h"

#include "imaging/PixelMemory.h"

#include <mutex>
#include <unordered_map>

namespace lumora {
namespace {

// Bitmaps whose pixels are memory of their own (AttachPixelMapping), and that memory.
std::mutex g_mappingsMutex;
std::unordered_map<FIBITMAP*, PixelMapping> g_mappings;

} // namespace

void AttachPixelMapping(FIBITMAP* bitmap, void* address, std::size_t length) {
    std::lock_guard lock(g_mappingsMutex);
    g_mappings[bitmap] = PixelMapping{address, length};
}

void BitmapDeleter::operator()(FIBITMAP* bitmap) const noexcept {
    PixelMapping mapping;
    {
        // The entry must go before the unload: a freed address may be reused at once for another
        // thread's bitmap, whose new mapping would then be erased here.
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
