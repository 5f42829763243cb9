#pragma once
// The owning handles with the FreeImage and MagickCore headers every user of the pixels needs.
#include "imaging/HandlesFwd.h"

#include <FreeImage.h>
#include <magick/MagickCore.h>

namespace lumora {

// An 8-bit channel value as a Q16 quantum (the inverse of MagickCore's public
// ScaleQuantumToChar; its own ScaleCharToQuantum is private in this generation).
static_assert(MAGICKCORE_QUANTUM_DEPTH == 16, "Lumora is built against the Q16 MagickCore");
constexpr Quantum CharToQuantum(unsigned char value) {
    return Quantum(value * 257u);
}

} // namespace lumora
