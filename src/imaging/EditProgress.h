#pragma once
// An edit's progress as MagickCore reports it, and the user's wish to stop it. The library calls
// the monitor from its worker threads, so everything here is atomic.
#include "imaging/HandlesFwd.h"

#include <atomic>

namespace lumora {

class EditProgress {
public:
    // Watches the edits of image from here to the destructor. An edit that may be stopped is one
    // that makes a new image: stopping it leaves the image as it was. An edit of the image itself
    // would stop half-way, so it always runs to its end.
    EditProgress(Image* image, bool stoppable) noexcept;
    ~EditProgress();
    EditProgress(const EditProgress&) = delete;
    EditProgress& operator=(const EditProgress&) = delete;

    // Per mille of the current pass; the library's passes each start again from 0.
    int Permille() const noexcept { return m_permille.load(std::memory_order_relaxed); }
    std::atomic<bool>& StopRequest() noexcept { return m_stop; }
    // Whether the edit was asked to stop and could be.
    bool Stopped() const noexcept { return m_stoppable && m_stop.load(); }
    // A result made from the image carries a copy of its monitor: it goes before this does.
    static void Release(Image* result) noexcept;
    // Makes copy report to whatever watches image.
    static void Follow(Image* copy, const Image* image) noexcept;
    // From the library's monitor: records the pass's progress; false stops the edit.
    bool Report(long long offset, unsigned long long extent) noexcept;

private:
    Image* m_image;
    bool m_stoppable;
    std::atomic<int> m_permille{0};
    std::atomic<bool> m_stop{false};
};

} // namespace lumora
