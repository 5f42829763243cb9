#pragma once
// How a decoded photo travels from the reader process to the program: one sealed memory file
// holding a small description (size, depth, palette, metadata, colour profile) followed by the
// pixel rows, page-aligned, exactly as the library laid them out. The program trusts nothing in
// it: every count and size is checked against the file's length and the photo limits before use.
// This is what every kind of message shares; each kind, both its sides, has a file of its own
// (BitmapMessage, ImageMessage, BytesMessage).
#include "imaging/Problem.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lumora::wire {

// The program's side: rebuilding an answer counts against the read's time: past the deadline it
// stops, and the read took too long; once its cancel flag is set it stops too (a read nobody wants
// any more must not hold its caller).
struct Deadline {
    using Clock = std::chrono::steady_clock;
    Clock::time_point by = Clock::time_point::max();
    const std::atomic<bool>* cancel = nullptr;

    Deadline() = default;
    Deadline(Clock::time_point when, const std::atomic<bool>* stop = nullptr) : by(when), cancel(stop) {}
    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    bool Passed() const { return Clock::now() > by; }
};

// Metadata, profile and thumbnail: no description is larger.
inline constexpr std::uint64_t kMaxDescription = 64u << 20;

// The description is built in memory, then written in front of the pixels.
class Writer {
public:
    template <typename T>
    void Put(const T& value) {
        Append(&value, sizeof(T));
    }
    void PutBytes(const void* data, std::size_t size);
    void PutText(const char* text) { PutBytes(text ? text : "", text ? std::strlen(text) : 0); }
    std::vector<std::uint8_t> bytes;

private:
    void Append(const void* data, std::size_t size);
};

// Reads what Writer wrote, never past the end; any overrun marks the whole answer bad.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    template <typename T>
    T Get() {
        T value{};
        if (m_at + sizeof(T) > m_size) {
            m_bad = true;
            return value;
        }
        std::memcpy(&value, m_data + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    // A byte run of at most `limit` bytes, returned as a view into the description.
    const std::uint8_t* GetBytes(std::size_t& size, std::size_t limit);
    std::string GetText();
    bool Bad() const { return m_bad; }
    void MarkBad() { m_bad = true; }
    // Bytes of the description not read yet: nothing described inside it can be larger.
    std::size_t Remaining() const { return m_bad ? 0 : m_size - m_at; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_bad = false;
};

// The whole run at `offset`, or false.
bool WriteAll(int fd, const void* data, std::uint64_t size, std::uint64_t offset);
bool ReadAll(int fd, void* data, std::uint64_t size, std::uint64_t offset);

// Writes [magic][description size][description] ... [pixels at the page-aligned offset] and seals
// it; `writePixels(fd, offset)` writes the pixel part. The memory file, or -1 with `problem` set.
int WriteMemoryFile(std::uint32_t magic, const Writer& description, std::uint64_t pixelBytes,
                    const std::function<bool(int fd, std::uint64_t offset)>& writePixels, Problem& problem);

// The description of a sealed memory file and where its pixels start; false when it is not one
// of ours with this magic, is not sealed (the sender could still change it), or is cut short.
bool OpenMemoryFile(int fd, std::uint32_t magic, std::vector<std::uint8_t>& description, std::uint64_t& offset,
                    std::uint64_t& fileBytes);

// The pixels, in parts, for as long as the read may still take and is still wanted. A part is
// small enough that a deadline or a cancel is overrun by milliseconds at most.
enum class Copied { All, Failed, TooLate, Cancelled };
Copied ReadPixels(int fd, void* data, std::uint64_t size, std::uint64_t offset, const Deadline& deadline);

// The problems of a rebuild; each returns false, for the caller to return.
bool Malformed(Problem& problem);
// Why a copy that did not get to its end stopped: too late, cancelled, or else `otherwise`
// (memory ran out).
bool NotCopied(Copied copied, Problem& problem, const char* otherwise);

} // namespace lumora::wire
