/*
 * Builds and opens the sealed memory files that the message kinds share, and copies their contents
 * with deadline checks. A file is a 16-byte header, the description, and then the pixels from the
 * next 4096-byte boundary. The writer fills all three and adds the seals last; the opener demands
 * those seals before it reads a byte, so what it checks cannot change afterwards. Where the pixels
 * start is not stored: both sides work it out from the description's size.
 */
#include "protocol/MemoryFile.h"

#include "core/FileDescriptor.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora::wire {
namespace {

constexpr std::uint64_t kPixelAlignment = 4096;
constexpr std::size_t kMaxText = 1u << 20;
// The write, grow and shrink seals fix contents and length; F_SEAL_SEAL closes the set of seals
// itself.
constexpr unsigned kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// The memory file starts with two 64-bit numbers: the magic and the description's size.
constexpr std::uint64_t kHeaderBytes = 2 * sizeof(std::uint64_t);

// Rounds up to a multiple of 4096. A description of 8 bytes ends at 24, so pixels start at 4096;
// one of 4080 ends exactly at 4096 and also gives 4096, while 4081 gives 8192.
constexpr std::uint64_t PixelOffset(std::uint64_t descriptionBytes) {
    return (kHeaderBytes + descriptionBytes + kPixelAlignment - 1) / kPixelAlignment * kPixelAlignment;
}

bool TooLate(Problem& problem) {
    return problem.Fail(ProblemKind::TooSlow, "Reading it took longer than Lumora waits.");
}

bool Dropped(Problem& problem) {
    return problem.Fail(ProblemKind::Cancelled, "The read was cancelled.");
}

} // namespace

void Writer::Append(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

void Writer::PutBytes(const void* data, std::size_t size) {
    Put(std::uint64_t(size));
    if (size)
        Append(data, size);
}

// The result points into the caller's buffer and lives no longer than it. An empty run gives a
// non-null pointer with size 0, which tells it apart from a failure.
const std::uint8_t* Reader::GetBytes(std::size_t& size, std::size_t limit) {
    const std::uint64_t n = Get<std::uint64_t>();
    // Comparing with what is left, rather than adding n to m_at, keeps a huge n from wrapping
    // round.
    if (m_bad || n > limit || n > m_size - m_at) {
        m_bad = true;
        size = 0;
        return nullptr;
    }
    size = std::size_t(n);
    const std::uint8_t* p = m_data + m_at;
    m_at += size;
    return p;
}

// A bad or overlong text comes back empty, just as an empty one does; Bad() tells them apart.
std::string Reader::GetText() {
    std::size_t n = 0;
    const std::uint8_t* p = GetBytes(n, kMaxText);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

bool WriteAll(int fd, const void* data, std::uint64_t size, std::uint64_t offset) {
    // The qualifier is needed: a plain WriteAll would find this function and call itself without
    // end.
    return lumora::WriteAll(fd, data, size, offset) == 0;
}

bool ReadAll(int fd, void* data, std::uint64_t size, std::uint64_t offset) {
    return lumora::ReadAll(fd, data, size, offset) == 0;
}

Copied ReadPixels(int fd, void* data, std::uint64_t size, std::uint64_t offset, const Deadline& deadline) {
    constexpr std::uint64_t kPart = 16u << 20;
    auto* bytes = static_cast<std::uint8_t*>(data);
    // 40 MiB is read as 16, 16 and 8. The checks come before each part, so an empty run returns
    // All even past the deadline.
    for (std::uint64_t done = 0; done < size; done += kPart) {
        if (deadline.Cancelled())
            return Copied::Cancelled;
        if (deadline.Passed())
            return Copied::TooLate;
        if (!ReadAll(fd, bytes + done, std::min(kPart, size - done), offset + done))
            return Copied::Failed;
    }
    return Copied::All;
}

bool NotCopied(Copied copied, Problem& problem, const char* otherwise) {
    switch (copied) {
    case Copied::TooLate:
        return TooLate(problem);
    case Copied::Cancelled:
        return Dropped(problem);
    case Copied::All:
    case Copied::Failed:
        break;
    }
    return problem.Fail(ProblemKind::OutOfMemory, otherwise);
}

// The caller owns the returned descriptor. A callback that maps the file must drop its writable
// shared mapping before it returns, or F_SEAL_WRITE is refused and the whole call fails.
int WriteMemoryFile(std::uint32_t magic, const Writer& description, std::uint64_t pixelBytes,
                    const std::function<bool(int fd, std::uint64_t offset)>& writePixels, Problem& problem) {
    UniqueFd file(memfd_create("lumora-photo", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const int fd = file.Get();
    if (fd < 0) {
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to pass the photo on.");
        return -1;
    }
    const std::uint64_t offset = PixelOffset(description.bytes.size());
    const std::uint64_t header[2] = {magic, description.bytes.size()};
    static_assert(sizeof header == kHeaderBytes);
    // Reserved in one call: page by page, the writes below would cost several times as much.
    if (ftruncate(fd, off_t(offset + pixelBytes)) != 0 ||
        fallocate(fd, 0, 0, off_t(offset + pixelBytes)) != 0 || !WriteAll(fd, header, sizeof header, 0) ||
        !WriteAll(fd, description.bytes.data(), description.bytes.size(), sizeof header) ||
        !writePixels(fd, offset) || fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to pass the photo on.");
        return -1;
    }
    return file.Release();
}

bool OpenMemoryFile(int fd, std::uint32_t magic, std::vector<std::uint8_t>& description, std::uint64_t& offset,
                    std::uint64_t& fileBytes) {
    struct stat info {};
    // A descriptor that is no memory file has no seals at all: F_GET_SEALS fails.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || seals < 0 || (unsigned(seals) & kSeals) != kSeals)
        return false;
    fileBytes = std::uint64_t(info.st_size);
    std::uint64_t header[2] = {};
    // The length is tested before the subtraction, which would otherwise wrap for a file shorter
    // than the header.
    if (fileBytes < sizeof header || !ReadAll(fd, header, sizeof header, 0) || header[0] != magic ||
        header[1] > kMaxDescription || header[1] > fileBytes - sizeof header)
        return false;
    description.resize(std::size_t(header[1]));
    // Rounding up can put this past the end of a file without pixels, so callers compare it with
    // fileBytes.
    offset = PixelOffset(header[1]);
    return ReadAll(fd, description.data(), description.size(), sizeof header);
}

bool Malformed(Problem& problem) {
    return problem.Fail(ProblemKind::DecoderStopped, "The reader's answer was malformed.");
}

} // namespace lumora::wire
