/*
 * Reads a JPEG's orientation with exiv2, FreeImage and MagickCore and gives an answer only when
 * all three match. Each reading is brought into 1..8 by Normal before the comparison.
 */
#include "decoding/ShownOrientation.h"

#include "imaging/ExceptionScope.h"
#include "imaging/Handles.h"
#include "decoding/MetadataCarrier.h"

namespace lumora {
namespace {

// Maps anything outside 1..8 to 1, so a missing tag and an invalid 0 or 9 compare as equal.
unsigned Normal(unsigned orientation) {
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

bool FreeImageOrientation(const std::uint8_t* data, std::size_t size, unsigned& orientation) {
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), DWORD(size));
    if (!memory)
        return false;
    // Loads the header and metadata without decoding pixels.
    BitmapPtr header(FreeImage_LoadFromMemory(FIF_JPEG, memory, FIF_LOAD_NOPIXELS));
    FreeImage_CloseMemory(memory);
    if (!header)
        return false;
    FITAG* tag = nullptr;
    orientation = 1;
    // The value is read as a WORD, so the tag must be a SHORT with at least one element; otherwise
    // the orientation stays 1.
    if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, header.get(), "Orientation", &tag) && tag &&
        FreeImage_GetTagType(tag) == FIDT_SHORT && FreeImage_GetTagCount(tag) >= 1 && FreeImage_GetTagValue(tag))
        orientation = Normal(*static_cast<const WORD*>(FreeImage_GetTagValue(tag)));
    return true;
}

bool MagickOrientation(const std::uint8_t* data, std::size_t size, unsigned& orientation) {
    ImageInfo* info = AcquireImageInfo();
    if (!info)
        return false;
    info->filename[0] = '\0';
    CopyMagickString(info->magick, "JPEG", MaxTextExtent);
    ExceptionScope error;
    ImagePtr header(PingBlob(info, data, size, error.get()));
    DestroyImageInfo(info);
    if (!header)
        return false;
    orientation = Normal(unsigned(header->orientation));
    return true;
}

} // namespace

bool AgreedExifOrientation(const std::uint8_t* data, std::size_t size, unsigned& orientation) {
    // FreeImage_OpenMemory takes a 32-bit size, so a longer buffer would be cut short by the cast.
    if (!data || size == 0 || size > 0xFFFFFFFFu)
        return false;
    unsigned byFreeImage = 0, byMagick = 0;
    const unsigned byExiv2 = Normal(ExifOrientation(data, size));
    // `orientation` is written only on agreement.
    if (!FreeImageOrientation(data, size, byFreeImage) || !MagickOrientation(data, size, byMagick) ||
        byFreeImage != byExiv2 || byMagick != byExiv2)
        return false;
    orientation = byExiv2;
    return true;
}

} // namespace lumora
