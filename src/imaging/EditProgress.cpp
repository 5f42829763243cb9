/*
 * Ties MagickCore's progress callback for one image to an EditProgress: construction hooks the
 * image, a callback stores how far the pass has come and answers whether to go on, and destruction
 * unhooks it. The image is not owned and must outlive the object.
 */
#include "imaging/EditProgress.h"

#include "imaging/Handles.h"

#include <algorithm>

namespace lumora {
namespace {

MagickBooleanType Monitor(const char*, const MagickOffsetType offset, const MagickSizeType extent,
                          void* data) {
    auto* progress = static_cast<EditProgress*>(data);
    return progress->Report(offset, extent) ? MagickTrue : MagickFalse;
}

} // namespace

EditProgress::EditProgress(Image* image, bool stoppable) noexcept : m_image(image), m_stoppable(stoppable) {
    if (m_image)
        SetImageProgressMonitor(m_image, &Monitor, this);
}

EditProgress::~EditProgress() {
    Release(m_image);
}

bool EditProgress::Report(long long offset, unsigned long long extent) noexcept {
    // Multiplying before dividing keeps the fraction: 1 of 3 gives 333. A zero extent would divide
    // by zero, so the last figure stays.
    if (extent > 0 && offset >= 0)
        m_permille.store(
            int(std::min<unsigned long long>(1000, 1000ULL * (unsigned long long)offset / extent)),
            std::memory_order_relaxed);
    return !Stopped();
}

void EditProgress::Follow(Image* copy, const Image* image) noexcept {
    if (copy && image)
        SetImageProgressMonitor(copy, image->progress_monitor, image->client_data);
}

void EditProgress::Release(Image* result) noexcept {
    if (result)
        SetImageProgressMonitor(result, nullptr, nullptr);
}

} // namespace lumora
