#include "imaging/PhotoSaver.h"

#include "imaging/Bitmaps.h"

#include "imaging/ImagingRuntime.h"
#include "imaging/PhotoDecoder.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {
namespace {

std::string_view BaseName(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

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

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool WriteStream(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, std::FILE* f, std::string& reason) {
    FreeImageIO io = StdioFreeImageIO();
    ClearFreeImageMessage();
    if (!FreeImage_SaveToHandle(format, bitmap, &io, f, 0)) {
        reason = LastFreeImageMessage();
        if (reason.empty())
            reason = "the photo could not be encoded";
        return false;
    }
    if (std::fflush(f) != 0 || std::ferror(f)) {
        reason = std::strerror(errno);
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
    if (SameLetters(ext, "bmp"))
        return FIF_BMP;
    if (SameLetters(ext, "tif"))
        return FIF_TIFF;
    if (SameLetters(ext, "png"))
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

bool SaveBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path,
                std::string& reason) {
    if (!bitmap || !FreeImage_HasPixels(bitmap)) {
        reason = "there is no photo to save";
        return false;
    }
    BitmapPtr converted;
    if (!CanStore(format, bitmap)) {
        converted = CopyAs24Bits(bitmap);
        if (!converted) {
            reason = "the photo could not be converted to 24 bits for this format";
            return false;
        }
        bitmap = converted.get();
    }

    struct stat target {};
    const bool exists = lstat(path.c_str(), &target) == 0;
    std::string finalPath = path;
    if (exists && S_ISLNK(target.st_mode)) {
        // Replace the file the link names, not the link.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) && stat(resolved, &target) == 0)
            finalPath = resolved;
    }
    if (exists && S_ISDIR(target.st_mode)) {
        reason = "a folder of that name is in the way";
        return false;
    }

    // Devices and other special files are written in place; renaming over
    // them would replace the device.
    if (exists && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) {
        std::FILE* f = std::fopen(finalPath.c_str(), "w+b");
        if (!f) {
            reason = std::strerror(errno);
            return false;
        }
        bool ok = WriteStream(bitmap, format, f, reason);
        if (std::fclose(f) != 0 && ok) {
            reason = std::strerror(errno);
            ok = false;
        }
        return ok;
    }

    const std::size_t slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : folder) + ".lumora-save-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    fchmod(fd, exists ? (target.st_mode & 07777) : NewFileMode());
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
        reason = std::strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = WriteStream(bitmap, format, f, reason);
    if (ok && fsync(fileno(f)) != 0) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(f) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), finalPath.c_str()) != 0) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

} // namespace lumora
