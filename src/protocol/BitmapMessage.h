#pragma once
// A FreeImage bitmap in a memory file (see MemoryFile.h): its description (type, size, depth,
// masks, resolution, palette, transparency, background, colour profile, metadata and thumbnail),
// then its rows, bottom-up, as FreeImage lays them out. Both sides live in BitmapMessage.cpp.
#include "imaging/Handles.h"
#include "imaging/Problem.h"
#include "imaging/RowBands.h"
#include "protocol/MemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumora::wire {

// The reader's side: a memory file sealed against every change once written; -1 with `problem`
// on failure.
int WriteBitmap(FIBITMAP* bitmap, Problem& problem);
// The same for a bitmap described without its pixels (FIF_LOAD_NOPIXELS), whose pixels `decode`
// writes: bottom-up rows, the bitmap's pitch apart. `hugePages`: into memory of huge pages, then
// copied into the memory file in one call (a page fault can cost more than the copy of its page);
// otherwise straight into the memory file, mapped. -1 when it fails, with `problem` set only when
// memory ran out (a failed decode leaves it as it was).
int WriteBitmapDecodedInPlace(FIBITMAP* header, const std::function<bool(std::uint8_t* pixels, std::size_t pitch)>& decode,
                              bool hugePages, Problem& problem);
// The same for a decoder that gives its rows a band at a time (`decode(band, bands)`, bands of at
// most `band` rows): each band is written into the memory file on a second thread while the next
// is decoded (BandWriter), and no memory the size of the photo is taken but the file's own.
int WriteBitmapDecodedInBands(FIBITMAP* header, const std::function<bool(unsigned band, RowBands& bands)>& decode,
                              Problem& problem);

// The program's side: the bitmap rebuilt, its pixels copied into the pixel memory pool (or, when
// there is no room for a copy, mapped privately). Null, with `problem` saying the answer was
// malformed, memory ran out, or the deadline passed, on failure.
BitmapPtr ReadBitmap(int memfd, Problem& problem, Deadline deadline = {});

} // namespace lumora::wire
