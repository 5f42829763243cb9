#pragma once
// An encoded file's bytes (a photo to save) in a memory file (see MemoryFile.h), either way: the
// program hands its own encoding to a reader, and takes back what the reader made of it. The
// description is the byte count alone. Both sides live in BytesMessage.cpp.
#include "imaging/Problem.h"
#include "protocol/MemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::wire {

// No encoded file is larger.
inline constexpr std::uint64_t kMaxEncodedBytes = 4ull << 30;
// A sealed memory file, or -1 with `problem` (too large, or out of memory).
int WriteBytes(const std::uint8_t* data, std::size_t size, Problem& problem);
// The bytes, checked against the memory file and against `most` (what the caller can expect)
// before any memory is taken for them; false with `problem`.
bool ReadBytes(int memfd, std::vector<std::uint8_t>& bytes, Problem& problem, Deadline deadline = {},
               std::uint64_t most = kMaxEncodedBytes);

} // namespace lumora::wire
