#pragma once
// A photo file mapped read-only into memory, from where its stream stands: the decoders that want
// the whole file at once (libheif, libjxl, LibRaw) read it where it lies instead of from a copy.
// A file cut short while mapped ends the reader (SIGBUS), which costs a message like any crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lumora {

class MappedFile {
public:
    explicit MappedFile(std::FILE* f);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::uint8_t* Data() const { return m_base ? m_base + m_start : nullptr; }
    std::size_t Size() const { return m_base ? m_length - m_start : 0; }

private:
    std::uint8_t* m_base = nullptr;
    std::size_t m_length = 0;
    std::size_t m_start = 0;
};

} // namespace lumora
