/*
 * Opens a photo for reading, checking the file type by path before the open and again on the open
 * descriptor. Failed system calls go through Failed, which picks a problem kind and takes its
 * words from PlainError; a wrong file type is worded by NotAFileReason. A null result means no
 * stream was opened, otherwise the caller owns it.
 */
#include "imaging/PhotoFile.h"

#include "core/Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {
namespace {

// Takes the error as an argument, since later calls may overwrite errno. It returns null so that a
// caller can record the failure and leave in one statement.
FilePtr Failed(Problem& outcome, int error) {
    outcome.error = error;
    ProblemKind status = ProblemKind::CannotOpen;
    // With these errors the path leads to no file at all; others, such as EACCES, stay CannotOpen.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG)
        status = ProblemKind::NotFound;
    else if (error == ENOMEM)
        status = ProblemKind::OutOfMemory;
    outcome.Fail(status, PlainError(error));
    return nullptr;
}

} // namespace

const char* NotAFileReason(unsigned mode) {
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return "It is a folder, not a photo file.";
    if (S_ISFIFO(mode))
        return "It is a named pipe, not a photo file.";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "It is a device, not a photo file.";
    if (S_ISSOCK(mode))
        return "It is a socket, not a photo file.";
    return "It is not a regular file.";
}

std::string PlainError(int error) {
    switch (error) {
    case ENOENT:
        return "The file does not exist.";
    case ENOTDIR:
        return "A part of its path is not a folder.";
    case ELOOP:
        return "Its path runs through too many symbolic links.";
    case ENAMETOOLONG:
        return "Its name is too long.";
    case EACCES:
    case EPERM:
        return "Lumora is not allowed to read it.";
    case EMFILE:
    case ENFILE:
        return "Too many files are open.";
    case EIO:
        return "The disk could not be read.";
    case ENOMEM:
        return "There is not enough memory.";
    default:
        return AsSentence(std::strerror(error));
    }
}

FilePtr OpenPhotoFile(const std::string& path, Problem& outcome) {
    outcome.path = path;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes and a dangling one fails
    // with ENOENT.
    if (stat(path.c_str(), &info) != 0)
        return Failed(outcome, errno);
    if (!S_ISREG(info.st_mode)) {
        outcome.Fail(ProblemKind::NotAFile, NotAFileReason(info.st_mode));
        return nullptr;
    }
    // Non-blocking in case the name was swapped for a pipe since the stat.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Failed(outcome, errno);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        outcome.Fail(ProblemKind::NotAFile, NotAFileReason(info.st_mode));
        return nullptr;
    }
    // Only the open had to be non-blocking; the other status flags are kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        // Saved first because close may change errno. A failed fdopen leaves the descriptor open,
        // so it is closed here.
        const int error = errno;
        close(fd);
        return Failed(outcome, error);
    }
    // From here fclose in FileCloser closes the descriptor too.
    return FilePtr(f);
}

} // namespace lumora
