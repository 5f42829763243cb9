#pragma once
// LibRaw's header, beside FreeImage's: both name a 64-bit integer type INT64, differently, so
// LibRaw's is renamed while its header is read (names do not change the types its functions take).
#define INT64 LibRawInt64
#define UINT64 LibRawUint64
#include <libraw/libraw.h>
#undef INT64
#undef UINT64
