#pragma once
// Opening a photo file, and the outcome of every read of a photo's bytes.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace lumora {

// What became of a read, in the terms the user is told.
enum class DecodeStatus {
    Ok,
    NotFound,   // no such file, or a path through something that is not a folder
    NotAFile,   // a folder, named pipe, device or socket
    CannotOpen, // the file is there but could not be opened or read
    NotAPhoto,  // in no format Lumora reads
    Damaged,    // a photo format, but its contents could not be decoded
    TooLarge,   // beyond the size limits
    OutOfMemory,
};

struct ReadOutcome {
    DecodeStatus status = DecodeStatus::NotAPhoto;
    std::string reason;                  // for the user: one plain sentence
    std::string detail;                  // the library's own words, if any
    int error = 0;                       // errno of a failed open
    std::uint64_t width = 0, height = 0; // as the header claims, when known

    bool Fail(DecodeStatus s, std::string why, std::string libraryWords = {}) {
        status = s;
        reason = std::move(why);
        detail = std::move(libraryWords);
        return false;
    }
};

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a photo file for reading. Only a regular file, or a link to one, is opened: a folder,
// named pipe, device or socket is refused from its directory entry, so nothing can block.
FilePtr OpenPhotoFile(const std::string& path, ReadOutcome& outcome);

// Why a directory entry of this type is no photo file, as one sentence; null for a regular file.
const char* NotAFileReason(unsigned mode);

// A failed system call's errno in plain words, as one sentence.
std::string PlainError(int error);

} // namespace lumora
