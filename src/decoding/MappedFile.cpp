/*
 * Maps a whole file and keeps the stream's position as an offset into it; on failure the base
 * stays null, which the accessors report as empty.
 */
#include "decoding/MappedFile.h"

#include "imaging/PhotoLimits.h"

#include <sys/mman.h>
#include <sys/stat.h>

namespace lumora {

MappedFile::MappedFile(std::FILE* f) {
    struct stat info {};
    const long start = std::ftell(f);
    if (start < 0 || fstat(fileno(f), &info) != 0 || info.st_size <= start ||
        std::uint64_t(info.st_size) > kMaxFileBytes)
        return;
    // mmap takes only page-aligned offsets, so the mapping starts at 0, whatever `start` is.
    void* at = mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, fileno(f), 0);
    if (at == MAP_FAILED)
        return;
    m_base = static_cast<std::uint8_t*>(at);
    m_length = std::size_t(info.st_size);
    m_start = std::size_t(start);
}

MappedFile::~MappedFile() {
    if (m_base)
        munmap(m_base, m_length);
}

} // namespace lumora
