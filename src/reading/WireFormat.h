#pragma once
// How a decoded photo travels from the reader process to the program: one sealed memory file
// holding a small description (size, depth, palette, metadata, colour profile) followed by the
// pixel rows, page-aligned, exactly as the library laid them out. The program trusts nothing in
// it: every count and size is checked against the file's length and the photo limits before use.
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include "imaging/RowBands.h"

#include <functional>
#include <vector>

namespace lumora::wire {

// A memory file (memfd) sealed against every change once written; -1 with `problem` on failure.
int WriteBitmap(FIBITMAP* bitmap, Problem& problem);
// The same for a bitmap described without its pixels (FIF_LOAD_NOPIXELS), whose pixels `decode`
// writes: bottom-up rows, the bitmap's pitch apart. `hugePages`: into memory of huge pages, then
// copied into the memory file in one call (a page fault can cost more than the copy of its page);
// otherwise straight into the memory file, mapped. -1 when it fails, with `problem` set only when
// memory ran out (a failed decode leaves it as it was).
int WriteBitmapDecodedInPlace(FIBITMAP* header, const std::function<bool(std::uint8_t* pixels, std::size_t pitch)>& decode,
                              bool hugePages, Problem& problem);
// The same for a decoder that gives its rows a band at a time (`decode(band, bands)`, bands of at
// most `band` rows): each band is written into the memory file on a second thread while the next
// is decoded, and no memory the size of the photo is taken but the file's own.
int WriteBitmapDecodedInBands(FIBITMAP* header, const std::function<bool(unsigned band, RowBands& bands)>& decode,
                              Problem& problem);
int WriteImage(const Image* image, Problem& problem);

// The program's side: a bitmap or image rebuilt from a sealed memory file the reader sent.
// Null, with `problem` saying the answer was malformed or memory ran out, on failure. Rebuilding
// counts against the read's time: past the deadline it stops, and the read took too long; once
// its cancel flag is set it stops too (a read nobody wants any more must not hold its caller).
struct Deadline {
    using Clock = std::chrono::steady_clock;
    Clock::time_point by = Clock::time_point::max();
    const std::atomic<bool>* cancel = nullptr;

    Deadline() = default;
    Deadline(Clock::time_point when, const std::atomic<bool>* stop = nullptr) : by(when), cancel(stop) {}
    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    bool Passed() const { return Clock::now() > by; }
};
BitmapPtr ReadBitmap(int memfd, Problem& problem, Deadline deadline = {});
ImagePtr ReadImage(int memfd, Problem& problem, Deadline deadline = {});

// An encoded file's bytes (a photo to save), either way: the program hands its own encoding to a
// reader, and takes back what the reader made of it. At most kMaxEncodedBytes.
inline constexpr std::uint64_t kMaxEncodedBytes = 4ull << 30;
int WriteBytes(const std::uint8_t* data, std::size_t size, Problem& problem);
bool ReadBytes(int memfd, std::vector<std::uint8_t>& bytes, Problem& problem, Deadline deadline = {});

} // namespace lumora::wire
