#pragma once
// A MagickCore image in a memory file (see MemoryFile.h): a fixed description (size, depth,
// colour space, matte, orientation, resolution, gamma, coder), then its pixel packets row by row.
// Both sides live in ImageMessage.cpp.
#include "imaging/Handles.h"
#include "imaging/Problem.h"
#include "protocol/MemoryFile.h"

namespace lumora::wire {

// The reader's side: a sealed memory file, or -1 with `problem`.
int WriteImage(const Image* image, Problem& problem);
// The program's side: the image rebuilt, or null with `problem` (malformed, out of memory, too late).
ImagePtr ReadImage(int memfd, Problem& problem, Deadline deadline = {});

} // namespace lumora::wire
