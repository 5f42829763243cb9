/*
 * Closes descriptors on behalf of a UniqueFd and moves whole buffers at given offsets: WriteAll
 * and ReadAll hand pwrite or pread to one shared loop, which repeats until nothing is left or a
 * call fails.
 */
#include "core/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace lumora {
namespace {

template <typename Byte, typename Transfer>
int TransferAll(int fd, Byte* data, std::uint64_t size, std::uint64_t offset, Transfer transfer) noexcept {
    while (size > 0) {
        // At most 1 GiB a call: the kernel moves no more at once anyway.
        const ssize_t n = transfer(fd, data, std::size_t(std::min<std::uint64_t>(size, 1u << 30)), off_t(offset));
        // A signal came before any byte moved, so data, size and offset still hold and the same
        // call is made again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        data += n;
        size -= std::uint64_t(n);
        offset += std::uint64_t(n);
    }
    return 0;
}

} // namespace

void UniqueFd::Reset(int fd) noexcept {
    if (m_fd >= 0 && m_fd != fd)
        close(m_fd);
    m_fd = fd;
}

int UniqueFd::Close() noexcept {
    // Released first, so that the destructor cannot close the same number again, even when close
    // fails.
    const int fd = Release();
    return fd < 0 || close(fd) == 0 ? 0 : errno;
}

int WriteAll(int fd, const void* data, std::uint64_t size, std::uint64_t offset) noexcept {
    return TransferAll(fd, static_cast<const std::uint8_t*>(data), size, offset, pwrite);
}

int ReadAll(int fd, void* data, std::uint64_t size, std::uint64_t offset) noexcept {
    return TransferAll(fd, static_cast<std::uint8_t*>(data), size, offset, pread);
}

} // namespace lumora
