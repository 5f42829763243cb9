/*
 * Passes one block of encoded bytes through a sealed memory file whose description is a single
 * 64-bit count. The writing side gives the count and the bytes to WriteMemoryFile. The reading
 * side opens the file, checks the count, and then copies in parts under the deadline.
 */
#include "protocol/BytesMessage.h"

#include <cstring>
#include <new>

namespace lumora::wire {
namespace {

constexpr std::uint32_t kBytesMagic = 0x4C554D46; // "LUMF"

} // namespace

int WriteBytes(const std::uint8_t* data, std::size_t size, Problem& problem) {
    if (size > kMaxEncodedBytes) {
        problem.Fail(ProblemKind::TooLarge, "The file would be too large.");
        return -1;
    }
    Writer w;
    w.Put(std::uint64_t(size));
    return WriteMemoryFile(
        kBytesMagic, w, size, [&](int fd, std::uint64_t offset) { return WriteAll(fd, data, size, offset); },
        problem);
}

bool ReadBytes(int fd, std::vector<std::uint8_t>& bytes, Problem& problem, Deadline deadline, std::uint64_t most) {
    bytes.clear();
    std::vector<std::uint8_t> description;
    std::uint64_t offset = 0, fileBytes = 0;
    if (!OpenMemoryFile(fd, kBytesMagic, description, offset, fileBytes) || description.size() != sizeof(std::uint64_t))
        return Malformed(problem);
    std::uint64_t size = 0;
    std::memcpy(&size, description.data(), sizeof size);
    // The offset is tested first because fileBytes - offset is unsigned and would wrap. With
    // offset 4096 and a file of 4106 bytes, a size of 10 passes and 11 is malformed.
    if (size > kMaxEncodedBytes || size > most || offset > fileBytes || size > fileBytes - offset)
        return Malformed(problem);
    try {
        bytes.resize(std::size_t(size));
    } catch (const std::bad_alloc&) {
        return problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to save the photo.");
    }
    const Copied copied = ReadPixels(fd, bytes.data(), size, offset, deadline);
    if (copied == Copied::All)
        return true;
    bytes.clear();
    // A failed read counts as malformed here, which leaves NotCopied the passed deadline and the
    // cancel.
    return copied == Copied::Failed ? Malformed(problem) : NotCopied(copied, problem, "");
}

} // namespace lumora::wire
