#include "imaging/PhotoSaver.h"

#include "core/Text.h"

#include "imaging/Bitmaps.h"
#include "imaging/ExceptionScope.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/PhotoFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace lumora {
namespace {

constexpr char kTempPrefix[] = ".lumora-save-";
constexpr int kMaxLinks = 40; // as the kernel allows in one lookup

struct MemoryDeleter {
    void operator()(FIMEMORY* memory) const noexcept { FreeImage_CloseMemory(memory); }
};
using MemoryPtr = std::unique_ptr<FIMEMORY, MemoryDeleter>;

// Closes the descriptor on every way out; Close() reports the error, as a
// network file system may only report a failed write there.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Close() {
        const int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Whether the format's writer takes this bitmap as it is.
bool CanStore(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (type != FIT_BITMAP)
        return FreeImage_FIFSupportsExportType(format, type) != FALSE;
    if (!FreeImage_FIFSupportsExportBPP(format, int(bpp)))
        return false;
    // JPEG keeps 8 bits only as grey, and has no alpha.
    if (format == FIF_JPEG)
        return bpp == 24 || (bpp == 8 && FreeImage_GetColorType(bitmap) == FIC_MINISBLACK);
    return true;
}

const char kNoMemory[] = "There is not enough memory to save the photo.";
const char kNotEncoded[] = "The photo could not be encoded in this format.";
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

// The photo as the bytes of its file. Nothing touches the disk here.
bool Encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::vector<std::uint8_t>& out,
            Problem& problem) {
    try {
        MemoryPtr memory(FreeImage_OpenMemory());
        if (!memory) {
            problem.Fail(ProblemKind::CannotSave, kNoMemory);
            return false;
        }
        ClearFreeImageMessage();
        errno = 0;
        if (!FreeImage_SaveToMemory(format, bitmap, memory.get(), flags)) {
            // The writers say so in their message when an allocation failed;
            // a failed growth of the memory stream only leaves ENOMEM behind.
            const bool outOfMemory =
                errno == ENOMEM || ContainsIgnoringCase(LastFreeImageMessage(), "memory");
            problem.Fail(ProblemKind::CannotSave, outOfMemory ? kNoMemory : kNotEncoded);
            return false;
        }
        BYTE* data = nullptr;
        DWORD size = 0;
        if (!FreeImage_AcquireMemory(memory.get(), &data, &size) || !data || size == 0) {
            problem.Fail(ProblemKind::CannotSave, kNotEncoded);
            return false;
        }
        out.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        problem.Fail(ProblemKind::CannotSave, kNoMemory);
        return false;
    }
    return true;
}

// 0, or the errno of the write that failed.
int WriteAll(int fd, const BYTE* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = pwrite(fd, data + done, size - done, off_t(done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        done += std::size_t(written);
    }
    return 0;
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
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

enum class Outcome { Saved, Failed, NoNewFile };

// Writes a temporary sibling and renames it over the target, so the old file
// stays whole until the new one is complete on disk.
Outcome WriteThroughSibling(const Target& target, const BYTE* data, std::size_t size, Problem& problem) {
    const std::size_t slash = target.path.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? std::string() : target.path.substr(0, slash + 1)) + kTempPrefix;
    // A new file is opened 0666 rather than mkstemp's 0600, so the kernel
    // applies the umask (and a default ACL) without a racy umask() call. A
    // replacement starts private and takes the old mode once it has the old owner.
    const mode_t createMode = target.exists ? 0600 : 0666;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + TempSuffix();
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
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
    FileDescriptor file(fd);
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
        error = WriteAll(fd, data, size);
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
bool WriteInPlace(const Target& target, const BYTE* data, std::size_t size, Problem& problem) {
    // O_NONBLOCK: should a pipe have taken the file's place since it was
    // looked at, the open fails instead of waiting for a reader.
    const int fd = open(target.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem.Fail(ProblemKind::CannotSave, ErrorReason(errno));
        return false;
    }
    FileDescriptor file(fd);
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
    int error = WriteAll(fd, data, size);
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

} // namespace

FREE_IMAGE_FORMAT SaveFormatForName(std::string_view name) {
    name = BaseName(name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return FIF_JPEG;
    const std::string_view ext = name.substr(dot + 1, 3);
    if (EqualsIgnoringCase(ext, "bmp"))
        return FIF_BMP;
    if (EqualsIgnoringCase(ext, "tif"))
        return FIF_TIFF;
    if (EqualsIgnoringCase(ext, "png"))
        return FIF_PNG;
    return FIF_JPEG;
}

std::string WithDefaultExtension(std::string_view name) {
    std::string result(name);
    const std::string_view base = BaseName(name);
    if (!base.empty() && base.find('.') == std::string_view::npos)
        result += ".jpg";
    return result;
}

namespace {

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// A PNG of our own encoding given an iCCP chunk after its IHDR, unless it has one already.
void InsertPngProfile(std::vector<std::uint8_t>& png, std::span<const std::uint8_t> profile) {
    constexpr std::size_t kIhdrEnd = 8 + 12 + 13;
    if (png.size() < kIhdrEnd || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = std::uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "iCCP", 4) == 0)
            return;
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0 || length > png.size() - at - 8)
            break;
        at += 12 + std::size_t(length);
    }
    uLongf deflated = compressBound(uLong(profile.size()));
    std::vector<std::uint8_t> packed(deflated);
    if (compress2(packed.data(), &deflated, profile.data(), uLong(profile.size()), Z_BEST_COMPRESSION) != Z_OK)
        return;
    static constexpr char kName[] = "ICC Profile"; // the NUL after it ends the name; then method 0
    std::vector<std::uint8_t> chunk;
    PutBigEndian(chunk, std::uint32_t(sizeof kName + 1 + deflated));
    chunk.insert(chunk.end(), {'i', 'C', 'C', 'P'});
    chunk.insert(chunk.end(), kName, kName + sizeof kName);
    chunk.push_back(0);
    chunk.insert(chunk.end(), packed.begin(), packed.begin() + long(deflated));
    PutBigEndian(chunk, std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
    png.insert(png.begin() + long(kIhdrEnd), chunk.begin(), chunk.end());
}

} // namespace

bool CheckSaveTarget(const std::string& path, Problem& problem) {
    Target target;
    if (ResolveTarget(path, target, problem))
        return true;
    problem.path = path;
    return false;
}

bool EncodeBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::vector<std::uint8_t>& out,
                  Problem& problem) {
    if (!bitmap || !FreeImage_HasPixels(bitmap))
        return problem.Fail(ProblemKind::CannotSave, "There is no photo to save.");
    BitmapPtr converted;
    if (!CanStore(format, bitmap)) {
        converted = CopyAs24Bits(bitmap);
        if (!converted)
            return problem.Fail(ProblemKind::CannotSave, kNotEncoded);
        bitmap = converted.get();
    }
    return Encode(bitmap, format, flags, out, problem);
}

bool EncodeImage(const Image* image, FREE_IMAGE_FORMAT format, std::span<const std::uint8_t> profile,
                 std::vector<std::uint8_t>& out, Problem& problem) {
    if (!image || image->columns == 0 || image->rows == 0)
        return problem.Fail(ProblemKind::CannotSave, "There is no photo to save.");
    if (format != FIF_PNG && format != FIF_TIFF)
        return problem.Fail(ProblemKind::CannotSave, kNotEncoded);
    const char* magick = format == FIF_PNG ? "PNG" : "TIFF";
    ExceptionScope error;
    // A copy that shares the pixels: what is written is set on it, never on the photo.
    ImagePtr copy(CloneImage(image, 0, 0, MagickTrue, error.get()));
    ImageInfo* info = AcquireImageInfo();
    if (!copy || !info) {
        if (info)
            DestroyImageInfo(info);
        return problem.Fail(ProblemKind::CannotSave, kNoMemory);
    }
    // Pixels and the colour profile only: the metadata is the photo file's, carried over after
    // encoding. No gAMA or cHRM either: beside a profile they say nothing, and without one they
    // would make a plain sRGB photo a pure-gamma one when it is opened again.
    StripImage(copy.get());
    // StripImage leaves out the PNG's iCCP too; the profile given goes in.
    SetImageArtifact(copy.get(), "png:exclude-chunk", "bKGD,caNv,cHRM,eXIf,gAMA,iTXt,sRGB,tEXt,tIME,zTXt,date");
    const bool grey = copy->colorspace == GRAYColorspace || copy->colorspace == LinearGRAYColorspace;
    // A profile for other channels than these (an RGB one on a photo made grey) would be a lie.
    const bool greyProfile = profile.size() >= 20 && std::memcmp(profile.data() + 16, "GRAY", 4) == 0;
    const bool attach = !profile.empty() && greyProfile == grey;
    if (attach) {
        StringInfo* icc = AcquireStringInfo(profile.size());
        SetStringInfoDatum(icc, profile.data());
        SetImageProfile(copy.get(), "icc", icc);
        DestroyStringInfo(icc);
    }
    CopyMagickString(info->magick, magick, MaxTextExtent);
    CopyMagickString(copy->magick, magick, MaxTextExtent);
    copy->filename[0] = '\0';
    info->filename[0] = '\0';
    info->compression = copy->compression = format == FIF_TIFF ? ZipCompression : UndefinedCompression;
    info->quality = copy->quality = 0;
    // What is on screen is the channels as they stand (an edit may have left XYZ or YUV numbers in
    // them): the file holds the same, never the numbers converted back to RGB.
    if (!grey)
        copy->colorspace = sRGBColorspace;
    else
        SetImageType(copy.get(), copy->matte ? GrayscaleMatteType : GrayscaleType);
    copy->depth = copy->depth > 8 ? 16 : 8;
    std::size_t length = 0;
    void* blob = ImageToBlob(info, copy.get(), &length, error.get());
    DestroyImageInfo(info);
    if (!blob || length == 0) {
        if (blob)
            RelinquishMagickMemory(blob);
        return problem.Fail(ProblemKind::CannotSave, error.IsResourceLimit() ? kNoMemory : kNotEncoded,
                            error.Reason());
    }
    try {
        out.assign(static_cast<const std::uint8_t*>(blob), static_cast<const std::uint8_t*>(blob) + length);
        RelinquishMagickMemory(blob);
        // MagickCore's PNG writer leaves out the profile of an image it has read from a file.
        if (format == FIF_PNG && attach)
            InsertPngProfile(out, profile);
    } catch (const std::bad_alloc&) {
        RelinquishMagickMemory(blob);
        return problem.Fail(ProblemKind::CannotSave, kNoMemory);
    }
    return true;
}

namespace {

bool WriteBytes(const std::vector<std::uint8_t>& bytes, const std::string& path, Problem& problem) {
    if (bytes.empty())
        return problem.Fail(ProblemKind::CannotSave, kNotEncoded);
    // Looked at again: the folder may have changed while the photo was encoded.
    Target target;
    if (!ResolveTarget(path, target, problem))
        return false;
    const BYTE* data = bytes.data();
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

bool WriteSavedPhoto(const std::vector<std::uint8_t>& bytes, const std::string& path, Problem& problem) {
    if (WriteBytes(bytes, path, problem)) {
        problem = Problem{}; // a way that failed before the one that worked leaves nothing behind
        return true;
    }
    problem.path = path;
    return false;
}

bool SaveBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags,
                Problem& problem) {
    // Looked at before encoding, so a pipe or a folder is refused at once.
    std::vector<std::uint8_t> bytes;
    if (!CheckSaveTarget(path, problem))
        return false;
    if (!EncodeBitmap(bitmap, format, flags, bytes, problem)) {
        problem.path = path;
        return false;
    }
    return WriteSavedPhoto(bytes, path, problem);
}

} // namespace lumora
