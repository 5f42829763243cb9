#pragma once
// A file descriptor that closes itself, and whole transfers through pread and pwrite. Every
// descriptor the program holds (a reader's socket, a memory file, a file being saved) is one of
// these, so no way out of a function leaks one.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace lumora {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return m_fd; }
    bool Valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return Valid(); }
    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1) noexcept;
    // Closes now: 0, or the errno close gave (a network file system may only report a failed
    // write there).
    int Close() noexcept;

private:
    int m_fd = -1;
};

// All `size` bytes at `offset`, whatever part each call takes: 0, or the errno of the call that
// failed (EIO for one that wrote or read nothing).
int WriteAll(int fd, const void* data, std::uint64_t size, std::uint64_t offset) noexcept;
int ReadAll(int fd, void* data, std::uint64_t size, std::uint64_t offset) noexcept;

} // namespace lumora
