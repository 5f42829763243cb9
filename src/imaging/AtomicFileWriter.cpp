// Writing a saved photo's bytes to its file: where a path leads (symbolic links followed by hand,
// with the kernel's rule for links in shared folders), a temporary sibling synced and renamed over
// the target so the old file stays whole until the new one is, the in-place write for a file with
// other links, and what a failed system call means to the user.
#include "imaging/PhotoSaver.h"

#include "core/FileDescriptor.h"
#include "core/Text.h"

#include "imaging/PhotoFile.h"
#include "imaging/SaveMessages.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {
namespace {

using save_text::kNoMemory;
using save_text::kNotEncoded;

constexpr char kTempPrefix[] = ".lumora-save-";
constexpr int kMaxLinks = 40; // as the kernel allows in one lookup

const char kFileForFolder[] = "There is a file where the folder should be.";
const char kForeignLink[] =
    "It is a symbolic link that another user left in a shared folder; Lumora does not follow it.";

// What an errno means to someone saving a photo.
std::string ErrorReason(int error) {
    switch (error) {
    case ENOSPC:
    case EFBIG:
        return "The disk is full.";
    case EDQUOT:
        return "Your disk quota is full.";
    case EROFS:
        return "The disk is read-only.";
    case EACCES:
    case EPERM:
        return "Lumora is not allowed to write there.";
    case ENOENT:
        return "The folder does not exist.";
    case ENOTDIR:
        return kFileForFolder;
    case EISDIR:
        return "A folder of that name is in the way.";
    case ELOOP:
        return "The symbolic link leads round in a circle.";
    case ENAMETOOLONG:
        return "The name is too long.";
    case ENOMEM:
        return kNoMemory;
    case EIO:
        return "The disk reported an error while writing.";
    case ETXTBSY:
        return "The file is in use by a running program.";
    default:
        break;
    }
    return AsSentence(std::strerror(error));
}

// Why a file of this kind cannot take a photo; empty for a regular file.
std::string KindReason(mode_t mode) {
    if (S_ISDIR(mode))
        return "A folder of that name is in the way.";
    const char* text = NotAFileReason(mode);
    return text ? text : "";
}

// The file a save writes: the path with its symbolic links followed by hand,
// so that a dangling link still names the file to create.
struct Target {
    std::string path;
    bool exists = false;
    struct stat info {};
};

bool ResolveTarget(const std::string& path, Target& target, Problem& problem) {
    std::string current = path;
    for (int links = 0;; ++links) {
        if (lstat(current.c_str(), &target.info) != 0) {
            if (errno != ENOENT) {
                problem.Fail(ProblemKind::CannotSave, ErrorReason(errno));
                return false;
            }
            target.exists = false;
            break;
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            break;
        }
        if (links == kMaxLinks) {
            problem.Fail(ProblemKind::CannotSave, ErrorReason(ELOOP));
            return false;
        }
        // The kernel's protected_symlinks rule, which following a link by hand would skip: in a
        // sticky folder anyone may write to, only a link of the user's own, or of the folder's
        // owner, is followed. Another user's could point the photo at any file of this user's.
        struct stat folder {};
        if (stat(FolderPart(current, ".").c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            (folder.st_mode & S_IWOTH) && target.info.st_uid != geteuid() && target.info.st_uid != folder.st_uid) {
            problem.Fail(ProblemKind::CannotSave, kForeignLink);
            return false;
        }
        std::string named(PATH_MAX, '\0');
        const ssize_t length = readlink(current.c_str(), named.data(), named.size());
        if (length < 0 || std::size_t(length) >= named.size()) {
            problem.Fail(ProblemKind::CannotSave, ErrorReason(length < 0 ? errno : ENAMETOOLONG));
            return false;
        }
        named.resize(std::size_t(length));
        // A relative link is relative to the folder that holds it.
        const std::size_t slash = current.rfind('/');
        current = named.starts_with('/') || slash == std::string::npos ? named
                                                                       : current.substr(0, slash + 1) + named;
    }
    target.path = current;

    if (target.exists) {
        const std::string kind = KindReason(target.info.st_mode);
        return kind.empty() || problem.Fail(ProblemKind::CannotSave, kind);
    }
    struct stat folder {};
    if (stat(FolderPart(current, ".").c_str(), &folder) != 0) {
        problem.Fail(ProblemKind::CannotSave, ErrorReason(errno));
        return false;
    }
    if (!S_ISDIR(folder.st_mode)) {
        problem.Fail(ProblemKind::CannotSave, kFileForFolder);
        return false;
    }
    return true;
}

std::string TempSuffix() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(letters) - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = letters[pick(engine)];
    return suffix;
}

// Makes the rename itself durable; a file system that cannot sync a folder
// has saved the photo all the same.
void SyncFolder(const std::string& folder) {
    if (const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); fd)
        fsync(fd.Get());
}

enum class Outcome { Saved, Failed, NoNewFile };

// Writes a temporary sibling and renames it over the target, so the old file
// stays whole until the new one is complete on disk.
Outcome WriteThroughSibling(const Target& target, const std::uint8_t* data, std::size_t size, Problem& problem) {
    const std::size_t slash = target.path.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? std::string() : target.path.substr(0, slash + 1)) + kTempPrefix;
    // A new file is opened 0666 rather than mkstemp's 0600, so the kernel
    // applies the umask (and a default ACL) without a racy umask() call. A
    // replacement starts private and takes the old mode once it has the old owner.
    const mode_t createMode = target.exists ? 0600 : 0666;
    std::string temp;
    UniqueFd file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temp = prefix + TempSuffix();
        file.Reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode));
        if (!file && errno != EEXIST)
            break;
    }
    if (!file) {
        const int error = errno;
        problem.Fail(ProblemKind::CannotSave, ErrorReason(error));
        switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EDQUOT:
        case ENOSPC:
            return Outcome::NoNewFile;
        case ENOENT: {
            // The folder is there (it was looked at), but takes no files: /proc.
            struct stat folder {};
            if (stat(FolderPart(target.path, ".").c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
                problem.Fail(ProblemKind::CannotSave, "No new files can be made in that folder.");
            return Outcome::Failed;
        }
        default:
            return Outcome::Failed;
        }
    }
    const int fd = file.Get();
    int error = 0;
    if (target.exists) {
        // Owner first: a change of owner clears the set-id bits. Only root may
        // give a file away; anyone may keep the group if they belong to it.
        if (fchown(fd, target.info.st_uid, target.info.st_gid) != 0 &&
            fchown(fd, uid_t(-1), target.info.st_gid) != 0) {
            // The new file stays the user's own, as with any editor.
        }
        if (fchmod(fd, target.info.st_mode & 07777) != 0)
            error = errno;
    }
    if (!error)
        error = WriteAll(fd, data, size, 0);
    if (!error && fsync(fd) != 0)
        error = errno;
    if (const int closeError = file.Close(); !error)
        error = closeError;
    if (!error && rename(temp.c_str(), target.path.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(temp.c_str());
        problem.Fail(ProblemKind::CannotSave, ErrorReason(error));
        return Outcome::Failed;
    }
    SyncFolder(FolderPart(target.path, "."));
    return Outcome::Saved;
}

// Overwrites the existing file, keeping its inode: other hard links see the
// new photo, and a folder that takes no new files still gets it saved.
bool WriteInPlace(const Target& target, const std::uint8_t* data, std::size_t size, Problem& problem) {
    // O_NONBLOCK: should a pipe have taken the file's place since it was
    // looked at, the open fails instead of waiting for a reader.
    UniqueFd file(open(target.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        problem.Fail(ProblemKind::CannotSave, ErrorReason(errno));
        return false;
    }
    const int fd = file.Get();
    struct stat before {};
    if (fstat(fd, &before) != 0) {
        problem.Fail(ProblemKind::CannotSave, ErrorReason(errno));
        return false;
    }
    if (const std::string kind = KindReason(before.st_mode); !kind.empty())
        return problem.Fail(ProblemKind::CannotSave, kind);

    // Reserve the space first, so a full disk is found before the first old
    // byte is overwritten.
    if (const int reserve = posix_fallocate(fd, 0, off_t(size)); reserve != 0) {
        // A reservation that failed halfway may have lengthened the file.
        struct stat after {};
        if (fstat(fd, &after) == 0 && after.st_size != before.st_size && ftruncate(fd, before.st_size) != 0) {
            // Nothing more to undo with; the old bytes are untouched.
        }
        if (reserve == ENOSPC || reserve == EFBIG || reserve == EDQUOT) {
            problem.Fail(ProblemKind::CannotSave, ErrorReason(reserve));
            return false;
        }
        // The file system cannot reserve space: write without.
    }
    int error = WriteAll(fd, data, size, 0);
    if (!error && ftruncate(fd, off_t(size)) != 0)
        error = errno;
    if (!error && fsync(fd) != 0)
        error = errno;
    if (const int closeError = file.Close(); !error)
        error = closeError;
    if (error) {
        problem.Fail(ProblemKind::CannotSave, ErrorReason(error));
        return false;
    }
    return true;
}

bool WriteBytes(const std::vector<std::uint8_t>& bytes, const std::string& path, Problem& problem) {
    if (bytes.empty())
        return problem.Fail(ProblemKind::CannotSave, kNotEncoded);
    // Looked at again: the folder may have changed while the photo was encoded.
    Target target;
    if (!ResolveTarget(path, target, problem))
        return false;
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    // A write past the file size limit stops halfway (and raises SIGXFSZ),
    // but one below it succeeds: an in-place write would leave half a photo.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        rlim_t(size) > limit.rlim_cur) {
        problem.Fail(ProblemKind::CannotSave, ErrorReason(EFBIG));
        return false;
    }

    if (target.exists && target.info.st_nlink > 1)
        return WriteInPlace(target, data, size, problem);
    switch (WriteThroughSibling(target, data, size, problem)) {
    case Outcome::Saved:
        return true;
    case Outcome::NoNewFile:
        return target.exists && WriteInPlace(target, data, size, problem);
    case Outcome::Failed:
        break;
    }
    return false;
}

} // namespace

bool CheckSaveTarget(const std::string& path, Problem& problem) {
    Target target;
    if (ResolveTarget(path, target, problem))
        return true;
    problem.path = path;
    return false;
}

bool WriteSavedPhoto(const std::vector<std::uint8_t>& bytes, const std::string& path, Problem& problem) {
    if (WriteBytes(bytes, path, problem)) {
        problem = Problem{}; // a way that failed before the one that worked leaves nothing behind
        return true;
    }
    problem.path = path;
    return false;
}

} // namespace lumora
