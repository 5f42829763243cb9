#pragma once
// Opening a photo file for reading.
#include "imaging/Problem.h"

#include <cstdio>
#include <memory>
#include <string>

namespace lumora {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a photo file for reading. Only a regular file, or a link to one, is opened: a folder,
// named pipe, device or socket is refused from its directory entry, so nothing can block. The
// problem names the path, whatever the outcome.
FilePtr OpenPhotoFile(const std::string& path, Problem& outcome);

// Why a directory entry of this type is no photo file, as one sentence; null for a regular file.
const char* NotAFileReason(unsigned mode);

// A failed system call's errno in plain words, as one sentence.
std::string PlainError(int error);

} // namespace lumora
