// A reader that holds a working-image job until a file appears (LUMORA_READER_GATE names it), then
// becomes the real reader: tests act while the program waits for a working image, however fast
// the machine. With LUMORA_READER_GATE_JOB=display it holds the display bitmap's job instead (the
// first look then comes first), with =bitmap a browse's (the 24-bit bitmap of a photo read for Next
// or read ahead). Every other job goes to the real reader at once.
#include "protocol/ReaderProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int, char** argv) {
    using namespace lumora;
    // A look at the request that leaves it queued for the real reader.
    reader::Request request{};
    iovec part{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = recvmsg(reader::kSocketFd, &message, MSG_PEEK | MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                close(fd); // a copy the peek made
            }
    const char* gate = std::getenv("LUMORA_READER_GATE");
    const char* which = std::getenv("LUMORA_READER_GATE_JOB");
    const reader::Job held = !which                               ? reader::Job::WorkingImage
                             : std::strcmp(which, "display") == 0 ? reader::Job::DisplayBitmap
                             : std::strcmp(which, "bitmap") == 0  ? reader::Job::WorkingBitmap
                                                                  : reader::Job::WorkingImage;
    // Held until the gate opens, or the program that asked has gone (a test that was killed).
    if (got == ssize_t(sizeof request) && request.job == held && gate)
        while (access(gate, F_OK) != 0) {
            pollfd peer{reader::kSocketFd, POLLRDHUP, 0};
            if (poll(&peer, 1, 2) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                return 1;
        }
    execv(LUMORA_READER_PATH, argv);
    return 127;
}
