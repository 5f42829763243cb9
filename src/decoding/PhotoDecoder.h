#pragma once
#include "imaging/Handles.h"
#include "imaging/JpegEncoding.h"
#include "imaging/PhotoFile.h"
#include "imaging/ReadResults.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumora {

// The one way a photo file becomes a display bitmap: open, probe, check the
// header's dimensions, decode. Everything FreeImage recognises and can read
// goes to its own loader; an unrecognised file is tried as JPEG. Keep all
// decoding behind this call so it can move into a separate process.
DecodeResult DecodePhoto(const std::string& path);
// The same for a file OpenPhotoFile has opened already, read from where the stream stands.
DecodeResult DecodePhoto(FilePtr stream, const std::string& path);
// Drops a thumbnail a decoder attached that is past the photo limits.
void DropOversizeThumbnail(FIBITMAP* bitmap);
// A quick first look at a large JPEG: decoded at the smallest scale (1/2, 1/4 or 1/8) that keeps
// its longer side at least `size` pixels, upright. The result's width and height are those of
// the full photo. Any other format is refused (the full decode is then the first look).
DecodeResult DecodePreview(FilePtr stream, unsigned size);

// The header check every read of a photo file starts with: probes the format and learns the
// claimed size without reading pixels, refusing what is no photo or beyond the size limits.
// The stream is left where it was. On success `loader` is the format to decode with.
bool CheckPhotoHeader(std::FILE* stream, Problem& outcome, FREE_IMAGE_FORMAT& probed,
                      FREE_IMAGE_FORMAT& loader);

// The format CheckPhotoHeader gives an HEIF or AVIF photo, which libheif decodes, and a JPEG XL
// one, which libjxl decodes: FreeImage has no number for them. Numbers past FreeImage's own but
// within the range its enumeration can hold (up to 63), so that they are valid values of it.
inline constexpr FREE_IMAGE_FORMAT kFifHeif = FREE_IMAGE_FORMAT(60);
inline constexpr FREE_IMAGE_FORMAT kFifJxl = FREE_IMAGE_FORMAT(61);
static_assert(FIF_JXR < 60, "FreeImage has grown: pick other numbers");

// Told the size of every photo whose header passed the check, before any pixel is decoded (the
// reader passes it on, so that the program's time limit can follow the work). None by default.
using HeaderListener = void (*)(std::uint64_t width, std::uint64_t height);
void SetHeaderListener(HeaderListener listener);

// FreeImageIO callbacks passing through to fread/fwrite/fseek/ftell on a
// std::FILE* handle.
FreeImageIO StdioFreeImageIO();

// The dimensions a file's header claims, for formats whose loaders cannot
// stop after the header. False when the header is not understood.
bool PeekHeaderSize(FREE_IMAGE_FORMAT format, std::FILE* stream, std::uint64_t& width, std::uint64_t& height);

// The fewest bytes a file of this format can hold a claimed w x h photo in, read from its
// header; 0 where the format can pack pixels without bound (deflate, JPEG, codings that may end
// early). The stream is left where it was.
std::uint64_t MinimumFileBytes(FREE_IMAGE_FORMAT format, std::FILE* stream, std::uint64_t width,
                               std::uint64_t height, unsigned bitsPerPixel);

} // namespace lumora
