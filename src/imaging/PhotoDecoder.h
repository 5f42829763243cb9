#pragma once
#include "imaging/Handles.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumora {

enum class DecodeStatus {
    Ok,
    CannotOpen,  // the path could not be opened for reading, or is a folder
    TooLarge,    // wider or taller than 16,000 px or above 200 megapixels
    Undecodable, // not recognised, or the loader produced no bitmap
};

struct DecodeResult {
    BitmapPtr bitmap;                    // set exactly when status is Ok
    DecodeStatus status = DecodeStatus::Undecodable;
    std::string reason;                  // what went wrong, for the user
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN; // what the probe found
    std::uint64_t width = 0, height = 0; // as the header claims, when known
};

// The one way a photo file becomes a display bitmap: open, probe, check the
// header's dimensions, decode. Everything FreeImage recognises and can read
// goes to its own loader; an unrecognised file is tried as JPEG. Keep all
// decoding behind this call so it can move into a separate process.
DecodeResult DecodePhoto(const std::string& path);

// FreeImageIO callbacks passing through to fread/fwrite/fseek/ftell on a
// std::FILE* handle.
FreeImageIO StdioFreeImageIO();

// The dimensions a file's header claims, for formats whose loaders cannot
// stop after the header. False when the header is not understood.
bool PeekHeaderSize(FREE_IMAGE_FORMAT format, std::FILE* stream, std::uint64_t& width,
                    std::uint64_t& height);

} // namespace lumora
