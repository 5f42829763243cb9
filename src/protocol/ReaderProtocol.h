#pragma once
// The conversation between the program and a reader process over a socket pair: one request
// carrying the opened photo file, one reply carrying the outcome and, on success, the sealed
// memory file with the photo (see MemoryFile.h and the message files beside it). Both sides are
// built from this one header.
#include "imaging/JpegEncoding.h"
#include "imaging/Problem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace lumora::reader {

// Raised with every change to a message, on the socket or in a memory file: a reader left from
// another build (an installed one beside a fresh program) is then refused, never read as ours.
inline constexpr std::uint32_t kProtocolVersion = 1;

// The reader process finds its socket here.
inline constexpr int kSocketFd = 3;
inline constexpr const char* kServeArgument = "--serve";
inline constexpr const char* kExecutableName = "lumora-reader";

enum class Job : std::uint32_t {
    DisplayBitmap = 1, // FreeImage: the file's own depth and palette, metadata and profile
    WorkingImage = 2,  // MagickCore: one upright RGB or grey frame
    Preview = 3,       // FreeImage: a JPEG decoded smaller, for a first look (width, height: the full photo's)
    WorkingBitmap = 4, // the working image's 24-bit display bitmap, as Synchronize makes it
    // Saving: the answer is an encoded file's bytes (wire::WriteBytes).
    TurnJpeg = 5,      // the JPEG turned upright and by `turn` without loss, its metadata made true
    CarryMetadata = 6, // the program's encoding (a second message's memory file) with the file's metadata
};

// Each message starts with its magic and the version, so that any other layout still shows them
// where this one looks; no padding, so every byte sent is one that was set.
struct Request {
    std::uint32_t magic;
    std::uint32_t version; // kProtocolVersion
    Job job;
    std::uint32_t previewSize; // the longer side a preview must keep at least
    std::uint32_t turn;        // TurnJpeg: the edits' Turn
    std::uint32_t unused;
    std::uint64_t width, height; // saving jobs: the photo's size, for the time the job may take
};

struct Reply {
    std::uint32_t magic;
    std::uint32_t version; // kProtocolVersion
    std::uint32_t kind; // ProblemKind; None with a memory file attached
    std::int32_t error;
    std::int32_t format; // what FreeImage's probe found
    // A display bitmap: 1 when its pixels are those MagickCore reads, so the working image is
    // made from them instead of read a second time.
    std::uint32_t asWorkingImage;
    std::uint64_t width, height;
    JpegEncoding jpeg;
    char reason[512];
    char detail[512];
};

static_assert(std::has_unique_object_representations_v<Request>);
static_assert(std::has_unique_object_representations_v<Reply>);

inline constexpr std::uint32_t kRequestMagic = 0x4C52510A;
inline constexpr std::uint32_t kReplyMagic = 0x4C52500A;
// Notes a reader sends before its reply, each shaped as a Reply: it is confined and waits for its
// request; and it has found the photo's size (width, height) in the header. The program's time
// limit follows them (see ReadDeadline).
inline constexpr std::uint32_t kReadyMagic = 0x4C52520A;
inline constexpr std::uint32_t kHeaderMagic = 0x4C52480A;

// A request of this protocol's version, for `job`.
Request MakeRequest(Job job);
// A note with no problem in it.
Reply MakeNote(std::uint32_t magic, std::uint64_t width = 0, std::uint64_t height = 0);

// One message with at most one file descriptor attached. Sending retries on EINTR.
bool SendMessage(int socket, const void* data, std::size_t size, int fd);
// The message's size (0 when the peer has gone, -1 on error or a message of another size); a
// descriptor sent along lands in `fd` (close-on-exec), else -1. Anything beyond one is closed.
long ReceiveMessage(int socket, void* data, std::size_t size, int& fd);

Reply MakeReply(const Problem& problem);
// The problem a reply tells, its texts cut at their first NUL whatever the sender wrote.
Problem ProblemOf(const Reply& reply);

// Words for a message of another version than ours: the detail of either side's refusal.
std::string OtherVersion(std::uint32_t theirs);

} // namespace lumora::reader
