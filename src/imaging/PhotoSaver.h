#pragma once
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <string>
#include <string_view>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

// The format a chosen file name asks for: the (at most) three characters after
// the name's last dot, in any letter case: "bmp" BMP, "tif" TIFF, "png" PNG,
// anything else JPEG. So x.tiff is TIFF and x.pngx PNG.
FREE_IMAGE_FORMAT SaveFormatForName(std::string_view name);

// A name typed without an extension gets ".jpg"; any other name is kept.
// Only the last path component is looked at.
std::string WithDefaultExtension(std::string_view name);

// Writes the bitmap in the format to the path, passing the FreeImage save
// flags (a JPEG quality and subsampling, or 0). When the format cannot store
// the bitmap's depth or pixel type, a 24-bit copy is written instead.
//
// The photo is encoded in memory first. A new file, or an existing one with a
// single link, is written to a temporary sibling and renamed into place (an
// existing file's mode, owner and group carry over). A file with other hard
// links, or one in a folder that takes no new files, is overwritten in place
// after its new size has been reserved. A symbolic link saves to the file it
// names. Folders, pipes, devices and sockets are refused without being opened.
// A failed save leaves an existing file as it was, save for an in-place write
// failing halfway (a disk error after the space was reserved).
//
// False with a reason in plain words on failure.
bool SaveBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags,
                Problem& problem);

// The steps of SaveBitmap, for a save that makes its bytes another way.
// Whether a file can be written at the path at all (not a folder, pipe or device; the folder is
// there); false with the reason.
bool CheckSaveTarget(const std::string& path, Problem& problem);
// The bitmap encoded as SaveBitmap encodes it, into memory.
bool EncodeBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags, std::vector<std::uint8_t>& out,
                  Problem& problem);
// A working image as PNG or TIFF, at its own precision: 16 bits a channel when it has more than 8,
// grey when it is grey, with its alpha, and the colour profile given (none when empty). Nothing
// else of the image's: no comment, date, gamma or chromaticities. The channels are written as
// they stand, as the screen shows them.
bool EncodeImage(const Image* image, FREE_IMAGE_FORMAT format, std::span<const std::uint8_t> profile,
                 std::vector<std::uint8_t>& out, Problem& problem);
// Writes encoded bytes as SaveBitmap writes them (through a sibling and a rename, or in place).
bool WriteSavedPhoto(const std::vector<std::uint8_t>& bytes, const std::string& path, Problem& problem);

} // namespace lumora
