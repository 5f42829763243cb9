#pragma once
#include "imaging/Handles.h"

namespace lumora {

// A 24-bit copy of any bitmap FreeImage holds: palettes, 16 and 32 bits, 16 bits a channel, and
// the grey and floating-point types scaled to 8 bits. Null when there is no such conversion.
BitmapPtr CopyAs24Bits(FIBITMAP* bitmap);

} // namespace lumora
