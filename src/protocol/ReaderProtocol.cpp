/*
 * Moves fixed-size records, with at most one file descriptor beside each, over a Unix socket, and
 * converts between Problem and the Reply that carries it. Records are zeroed before they are
 * filled, so fields left unset go out as zero. Received numbers and texts are bounded when turned
 * back into a Problem, but the magic and version are not looked at here; that is for the caller to
 * do first.
 */
#include "protocol/ReaderProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora::reader {
namespace {

// Cuts to fit: a text of 600 bytes keeps its first 511, and the last place goes to the terminator.
void CopyText(char (&to)[512], const std::string& from) {
    const std::size_t n = std::min(from.size(), sizeof to - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

std::string TextOf(const char (&text)[512]) {
    // The sender may have left out the terminator, so the scan stops at 512 bytes.
    return std::string(text, strnlen(text, sizeof text));
}

} // namespace

// A negative fd sends the data alone. The kernel gives the receiver a duplicate, so the caller
// still owns its fd and has to close it.
bool SendMessage(int socket, const void* data, std::size_t size, int fd) {
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    for (;;) {
        // With MSG_NOSIGNAL a closed peer makes this fail with an error instead of raising
        // SIGPIPE, which would end the process by default.
        const ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == ssize_t(size);
    }
}

long ReceiveMessage(int socket, void* data, std::size_t size, int& fd) {
    fd = -1;
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for four descriptors although one is wanted, so that extra ones arrive where they can
    // be closed. The zeroing matters too: if recvmsg fails, the loop below meets a blank header
    // and takes nothing from it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // On 64-bit Linux one descriptor makes cmsg_len 20 and the bare header is 16, so the count
        // is 4 / 4 = 1.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            if (fd < 0)
                fd = received;
            else
                close(received);
        }
    }
    // A record of the wrong size or a truncated one is refused whole, and its descriptor is closed
    // so that it does not leak. Zero is passed on as zero, so callers see 0, the full size or -1.
    if (n < 0 || (n > 0 && (std::size_t(n) != size || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))))) {
        if (fd >= 0)
            close(fd);
        fd = -1;
        return -1;
    }
    return long(n);
}

Request MakeRequest(Job job) {
    Request request{};
    request.magic = kRequestMagic;
    request.version = kProtocolVersion;
    request.job = job;
    return request;
}

Reply MakeNote(std::uint32_t magic, std::uint64_t width, std::uint64_t height) {
    Reply note{};
    note.magic = magic;
    note.version = kProtocolVersion;
    note.width = width;
    note.height = height;
    return note;
}

Reply MakeReply(const Problem& problem) {
    Reply reply{};
    reply.magic = kReplyMagic;
    reply.version = kProtocolVersion;
    reply.kind = std::uint32_t(problem.kind);
    reply.error = problem.error;
    reply.width = problem.width;
    reply.height = problem.height;
    CopyText(reply.reason, problem.reason);
    CopyText(reply.detail, problem.detail);
    return reply;
}

Problem ProblemOf(const Reply& reply) {
    Problem problem;
    // Casting an out-of-range number would give a kind that no code handles, so anything above
    // Cancelled is taken as DecoderStopped.
    problem.kind = reply.kind <= std::uint32_t(ProblemKind::Cancelled) ? ProblemKind(reply.kind)
                                                                       : ProblemKind::DecoderStopped;
    problem.reason = TextOf(reply.reason);
    problem.detail = TextOf(reply.detail);
    problem.error = reply.error;
    problem.width = reply.width;
    problem.height = reply.height;
    return problem;
}

std::string OtherVersion(std::uint32_t theirs) {
    return "It speaks version " + std::to_string(theirs) + " of the reader protocol, where this build speaks " +
           std::to_string(kProtocolVersion) + ": the reader and the program are of different builds.";
}

} // namespace lumora::reader
