#include "imaging/PhotoDecoder.h"

#include "imaging/ImagingRuntime.h"
#include "imaging/PhotoLimits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace lumora {
namespace {

// FreeImage's I/O callbacks over a C stdio stream: each passes straight
// through to the stdio call of the same role.
unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return unsigned(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}
unsigned DLL_CALLCONV WriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return unsigned(std::fwrite(buffer, size, count, static_cast<std::FILE*>(handle)));
}
int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}
long DLL_CALLCONV TellProc(fi_handle handle) {
    return std::ftell(static_cast<std::FILE*>(handle));
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::string FreeImageReason(const char* fallback) {
    std::string message = LastFreeImageMessage();
    return message.empty() ? fallback : message;
}

} // namespace

FreeImageIO StdioFreeImageIO() { return FreeImageIO{ReadProc, WriteProc, SeekProc, TellProc}; }

DecodeResult DecodePhoto(const std::string& path) {
    DecodeResult result;
    std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(path.c_str(), "rb"));
    struct stat info {};
    if (!stream || fstat(fileno(stream.get()), &info) != 0) {
        result.status = DecodeStatus::CannotOpen;
        result.reason = std::strerror(errno);
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.status = DecodeStatus::CannotOpen;
        result.reason = "it is a folder";
        return result;
    }

    FreeImageIO io = StdioFreeImageIO();
    std::FILE* f = stream.get();
    fi_handle handle = f;
    ClearFreeImageMessage();

    // The probe must leave the stream where it found it: the loader reads on
    // from there without a rewind.
    const long start = std::ftell(f);
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&io, handle, 16);
    std::fseek(f, start, SEEK_SET);
    result.format = fif;
    if (fif == FIF_UNKNOWN) {
        fif = FIF_JPEG; // an unrecognised file is still tried as JPEG
    } else if (!FreeImage_FIFSupportsReading(fif)) {
        result.reason = std::string("FreeImage recognises the file as ") +
                        FreeImage_GetFormatFromFIF(fif) + " but cannot read that format";
        return result;
    }

    // Learn the size before any pixel memory is taken.
    bool sized = false;
    if (FreeImage_FIFSupportsNoPixels(fif)) {
        BitmapPtr header(FreeImage_LoadFromHandle(fif, &io, handle, FIF_LOAD_NOPIXELS));
        std::clearerr(f);
        std::fseek(f, start, SEEK_SET);
        if (!header) {
            result.reason = FreeImageReason(result.format == FIF_UNKNOWN
                                                ? "the file is not in a photo format Lumora knows"
                                                : "the file's header is damaged");
            return result;
        }
        result.width = FreeImage_GetWidth(header.get());
        result.height = FreeImage_GetHeight(header.get());
        sized = true;
    } else {
        sized = PeekHeaderSize(fif, f, result.width, result.height);
    }
    if (sized && IsOversize(result.width, result.height)) {
        result.status = DecodeStatus::TooLarge;
        result.reason = "the photo is too large";
        return result;
    }

    ClearFreeImageMessage();
    // A camera records how it was held; the working image is turned upright the same way.
    const int flags = fif == FIF_JPEG ? JPEG_EXIFROTATE : 0;
    BitmapPtr bitmap(FreeImage_LoadFromHandle(fif, &io, handle, flags));
    if (!bitmap || !FreeImage_HasPixels(bitmap.get())) {
        result.reason = FreeImageReason("the file's contents could not be decoded");
        return result;
    }
    result.width = FreeImage_GetWidth(bitmap.get());
    result.height = FreeImage_GetHeight(bitmap.get());
    if (result.width == 0 || result.height == 0) {
        result.reason = "the photo has no pixels";
        return result;
    }
    if (IsOversize(result.width, result.height)) { // a header that told less than the truth
        result.status = DecodeStatus::TooLarge;
        result.reason = "the photo is too large";
        return result;
    }
    result.bitmap = std::move(bitmap);
    result.status = DecodeStatus::Ok;
    result.reason.clear();
    return result;
}

} // namespace lumora
