#pragma once
// TurboJPEG's handle and the buffers it allocates, each released on every way out. A handle is
// made for one call and not shared, so calls on different threads share nothing.
#include <turbojpeg.h>

#include <utility>

namespace lumora {

class TurboJpegHandle {
public:
    // Null handles when TurboJPEG could not make one (no memory): check before use.
    static TurboJpegHandle Decompressor() noexcept { return TurboJpegHandle(tjInitDecompress()); }
    static TurboJpegHandle Compressor() noexcept { return TurboJpegHandle(tjInitCompress()); }
    static TurboJpegHandle Transformer() noexcept { return TurboJpegHandle(tjInitTransform()); }

    TurboJpegHandle(TurboJpegHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    TurboJpegHandle& operator=(TurboJpegHandle&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    TurboJpegHandle(const TurboJpegHandle&) = delete;
    TurboJpegHandle& operator=(const TurboJpegHandle&) = delete;
    ~TurboJpegHandle() {
        if (m_handle)
            tjDestroy(m_handle);
    }

    tjhandle Get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != nullptr; }

private:
    explicit TurboJpegHandle(tjhandle handle) noexcept : m_handle(handle) {}
    tjhandle m_handle = nullptr;
};

// A destination buffer TurboJPEG allocates (and may grow, or leave behind after a failure).
struct TurboJpegBuffer {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    TurboJpegBuffer() = default;
    TurboJpegBuffer(const TurboJpegBuffer&) = delete;
    TurboJpegBuffer& operator=(const TurboJpegBuffer&) = delete;
    ~TurboJpegBuffer() {
        if (data)
            tjFree(data);
    }
};

} // namespace lumora
