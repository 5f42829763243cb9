/*
 * Rewrites a bitmap's metadata so that it describes the pixels as they now are.
 * MatchMetadataToPixels takes the bitmap's width and height and applies them to the raw Exif
 * block, the parsed Exif tags and the XMP packet in turn, then drops the thumbnail. The raw block
 * is handled on a copy in two phases: MatchExifBlockToPixels first locates and validates each
 * place it will write, then patches in place, so a refusal leaves the bytes untouched. The parsed
 * tags and XMP are changed by storing a modified clone through ReplaceTag, which ends the life of
 * the tag it was given.
 */
#include "imaging/PhotoMetadata.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace lumora {
namespace {

// Offsets stored in the TIFF structure count from its own header, so this is added only when
// indexing the whole block.
constexpr std::size_t kExifHeaderSize = 6; // "Exif\0\0" before the TIFF header

enum : std::uint16_t { kTypeShort = 3, kTypeLong = 4, kTypeIfd = 13 };
enum : std::uint16_t {
    kTagOrientation = 0x0112,
    kTagExifIfd = 0x8769,
    kTagThumbnailOffset = 0x0201,
    kTagThumbnailLength = 0x0202,
    kTagPixelX = 0xA002,
    kTagPixelY = 0xA003,
};

// The TIFF structure inside the block; every access is checked against its size.
class Tiff {
public:
    // Borrows the bytes without owning them: the vector behind `data` must not reallocate while
    // this object is in use.
    Tiff(std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Open() {
        // The header takes 8 bytes: byte-order mark, the number 42, and the offset of the first
        // IFD, which the caller reads at 4 once this has succeeded.
        if (m_size < 8)
            return false;
        if (m_data[0] == 'I' && m_data[1] == 'I')
            m_big = false;
        else if (m_data[0] == 'M' && m_data[1] == 'M')
            m_big = true;
        else
            return false;
        return Get16(2) == 42;
    }
    std::size_t size() const { return m_size; }
    // Written as a subtraction so that a huge `length` cannot wrap the sum. With size 100, at 96
    // and length 8, 96 <= 100 holds but 8 <= 4 does not, so the answer is false.
    bool Fits(std::size_t at, std::size_t length) const { return at <= m_size && length <= m_size - at; }
    // The Get and Put methods do no bounds check themselves; callers establish the range first,
    // through Open, Fits or ReadIfd.
    std::uint32_t Get16(std::size_t at) const {
        return m_big ? (m_data[at] << 8) | m_data[at + 1] : m_data[at] | (m_data[at + 1] << 8);
    }
    std::uint32_t Get32(std::size_t at) const {
        return m_big ? (Get16(at) << 16) | Get16(at + 2) : Get16(at) | (Get16(at + 2) << 16);
    }
    void Put16(std::size_t at, std::uint32_t v) {
        // For 0x1234 a big-endian block gets 12 34 and a little-endian one 34 12.
        m_data[at + (m_big ? 0 : 1)] = std::uint8_t(v >> 8);
        m_data[at + (m_big ? 1 : 0)] = std::uint8_t(v);
    }
    void Put32(std::size_t at, std::uint32_t v) {
        Put16(at + (m_big ? 0 : 2), v >> 16);
        Put16(at + (m_big ? 2 : 0), v & 0xFFFF);
    }

private:
    std::uint8_t* m_data;
    std::size_t m_size;
    bool m_big = false;
};

// Half-open: `end` is the first byte past the range, so ranges that merely touch do not overlap.
struct Range {
    std::size_t begin = 0, end = 0;
    bool empty() const { return begin == end; }
};

// A default Ifd stands for an absent one: its count of 0 makes FindEntry find nothing, and its
// empty Extent never overlaps anything.
struct Ifd {
    bool present = false;
    std::size_t at = 0;
    std::size_t count = 0;
    // A 2-byte count, then 12 bytes an entry, then the 4-byte link to the next IFD. At 8 with 3
    // entries the link is at 8 + 2 + 36 = 46 and the extent is 8 to 50.
    std::size_t NextLink() const { return at + 2 + 12 * count; }
    Range Extent() const { return present ? Range{at, NextLink() + 4} : Range{}; }
};

// An IFD whose entry table and next link lie inside the structure.
bool ReadIfd(const Tiff& tiff, std::uint32_t offset, Ifd& ifd) {
    // Offsets below 8 would point into the header. Refusing them also keeps 0 free to mean "no
    // entry" in FindEntry.
    if (offset < 8 || !tiff.Fits(offset, 2))
        return false;
    ifd.at = offset;
    ifd.count = tiff.Get16(offset);
    // The count is 16 bits, so this length stays below a megabyte and cannot overflow.
    ifd.present = tiff.Fits(offset, 2 + 12 * ifd.count + 4);
    return ifd.present;
}

// The entry's position, or 0 when the IFD has no such tag.
std::size_t FindEntry(const Tiff& tiff, const Ifd& ifd, std::uint16_t tag) {
    for (std::size_t i = 0; i < ifd.count; ++i) {
        const std::size_t entry = ifd.at + 2 + 12 * i;
        if (tiff.Get16(entry) == tag)
            return entry;
    }
    return 0;
}

// A single SHORT or LONG (or IFD pointer) held in the entry itself.
bool SingleInteger(const Tiff& tiff, std::size_t entry, bool pointer, std::uint32_t& value) {
    // An entry holds its tag at 0, type at 2, value count at 4 and the value, or an offset to it,
    // at 8. Requiring a count of 1 ensures that a SHORT or LONG sits in the entry itself.
    const std::uint32_t type = tiff.Get16(entry + 2);
    if (tiff.Get32(entry + 4) != 1)
        return false;
    // A SHORT occupies the first two of the four value bytes in either byte order, so it is read
    // with Get16 rather than Get32. Pointers must be 32 bits wide, so SHORT is refused for them.
    if (type == kTypeShort && !pointer)
        value = tiff.Get16(entry + 8);
    else if (type == kTypeLong || (pointer && type == kTypeIfd))
        value = tiff.Get32(entry + 8);
    else
        return false;
    return true;
}

// Empty ranges are excluded explicitly, because a zero-length one inside another would otherwise
// pass the comparisons.
bool Overlap(const Range& a, const Range& b) {
    return !a.empty() && !b.empty() && a.begin < b.end && b.begin < a.end;
}

// Expects an entry that SingleInteger has accepted. A SHORT entry stays SHORT for 6000 but becomes
// LONG for 70000; neither case changes the entry's size, so no offset moves.
void SetInteger(Tiff& tiff, std::size_t entry, std::uint32_t value) {
    if (tiff.Get16(entry + 2) == kTypeShort && value <= 0xFFFF) {
        // Clears all four bytes first, so that the two a SHORT leaves over hold nothing from
        // before.
        tiff.Put32(entry + 8, 0);
        tiff.Put16(entry + 8, value);
    } else {
        tiff.Put16(entry + 2, kTypeLong); // a SHORT cannot hold it; both fit the entry
        tiff.Put32(entry + 8, value);
    }
}

// XMP: the value of `name` in both its attribute form (name="6") and its
// element form (<name>6</name>). False when the packet has no such property.
bool SetXmpProperty(std::string& packet, std::string_view name, std::string_view value) {
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.';
    };
    bool changed = false;
    std::size_t at = 0;
    while ((at = packet.find(name, at)) != std::string::npos) {
        const std::size_t after = at + name.size();
        const char before = at > 0 ? packet[at - 1] : '\0';
        // The match must be a whole name, not part of a longer one such as "tiff:Orientation2". A
        // closing tag gets past this test, but its '/' before the name matches neither form below.
        if (after >= packet.size() || isNameChar(packet[after]) || isNameChar(before)) {
            at = after;
            continue;
        }
        std::size_t begin = std::string::npos, end = std::string::npos;
        if (before == '<') {
            const std::size_t close = packet.find('>', after);
            // A self-closing element has no text to replace.
            if (close != std::string::npos && packet[close - 1] != '/') {
                begin = close + 1;
                end = packet.find('<', begin);
            }
        } else if (std::isspace(static_cast<unsigned char>(before))) {
            std::size_t p = after;
            while (p < packet.size() && std::isspace(static_cast<unsigned char>(packet[p])))
                ++p;
            if (p < packet.size() && packet[p] == '=') {
                ++p;
                while (p < packet.size() && std::isspace(static_cast<unsigned char>(packet[p])))
                    ++p;
                if (p < packet.size() && (packet[p] == '"' || packet[p] == '\'')) {
                    begin = p + 1;
                    end = packet.find(packet[p], begin);
                }
            }
        }
        // Neither form was recognised, or its end is missing; the search moves past this name and
        // goes on.
        if (begin == std::string::npos || end == std::string::npos) {
            at = after;
            continue;
        }
        packet.replace(begin, end - begin, value);
        changed = true;
        // Resumes after the new text, whose length may differ from the old, so the inserted value
        // is not searched.
        at = begin + value.size();
    }
    return changed;
}

// Stores a changed copy of `original` under its key.
void ReplaceTag(FREE_IMAGE_MDMODEL model, FIBITMAP* bitmap, FITAG* original, FREE_IMAGE_MDTYPE type,
                DWORD count, DWORD length, const void* value) {
    FITAG* tag = FreeImage_CloneTag(original);
    if (!tag)
        return;
    // SetMetadata frees the tag it replaces, key and all, before it reads the key.
    const std::string key = FreeImage_GetTagKey(original);
    // Type, count and length go before the value, because FreeImage checks them against each other
    // and uses the length to copy the value.
    FreeImage_SetTagType(tag, type);
    FreeImage_SetTagCount(tag, count);
    FreeImage_SetTagLength(tag, length);
    FreeImage_SetTagValue(tag, value);
    // From here on `original` and its value are gone, so callers must have copied what they need
    // from it.
    FreeImage_SetMetadata(model, bitmap, key.c_str(), tag);
    // The bitmap stores a clone of its own, so this one still has to be freed here.
    FreeImage_DeleteTag(tag);
}

// Updates a tag that is there already and adds none. SHORT is kept while the value fits; a tag of
// any other type becomes LONG.
void SetIntegerTag(FREE_IMAGE_MDMODEL model, FIBITMAP* bitmap, const char* key, std::uint32_t value) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(model, bitmap, key, &tag) || !tag)
        return;
    if (value <= 0xFFFF && FreeImage_GetTagType(tag) == FIDT_SHORT) {
        const WORD shortValue = WORD(value);
        ReplaceTag(model, bitmap, tag, FIDT_SHORT, 1, sizeof shortValue, &shortValue);
    } else {
        const DWORD longValue = value;
        ReplaceTag(model, bitmap, tag, FIDT_LONG, 1, sizeof longValue, &longValue);
    }
}

void MatchRawExif(FIBITMAP* bitmap, std::uint32_t width, std::uint32_t height) {
    FITAG* raw = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", &raw) || !raw)
        return;
    const auto* value = static_cast<const std::uint8_t*>(FreeImage_GetTagValue(raw));
    // Works on a copy, since the tag's own bytes belong to the bitmap. A tag without a value
    // leaves the block empty, which fails the signature check and so gets the tag removed.
    std::vector<std::uint8_t> block;
    if (value)
        block.assign(value, value + FreeImage_GetTagLength(raw));
    if (!MatchExifBlockToPixels(block, width, height)) {
        // Setting a null tag deletes the key.
        FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", nullptr);
        return;
    }
    // The count and length come from the block after patching, which may have cut a thumbnail off
    // its end.
    ReplaceTag(FIMD_EXIF_RAW, bitmap, raw, FIDT_BYTE, DWORD(block.size()), DWORD(block.size()), block.data());
}

void MatchXmp(FIBITMAP* bitmap, std::uint32_t width, std::uint32_t height) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_XMP, bitmap, "XMLPacket", &tag) || !tag || !FreeImage_GetTagValue(tag))
        return;
    // Built from the tag's length, not up to a terminator, as the packet may not have one.
    std::string packet(static_cast<const char*>(FreeImage_GetTagValue(tag)), FreeImage_GetTagLength(tag));
    const bool terminated = !packet.empty() && packet.back() == '\0';
    while (!packet.empty() && packet.back() == '\0')
        packet.pop_back();
    bool changed = SetXmpProperty(packet, "tiff:Orientation", "1");
    // `|=` rather than `||`, so each property is set even when an earlier one has already changed.
    changed |= SetXmpProperty(packet, "exif:PixelXDimension", std::to_string(width));
    changed |= SetXmpProperty(packet, "exif:PixelYDimension", std::to_string(height));
    if (!changed)
        return;
    if (terminated)
        packet.push_back('\0'); // keep the packet's own convention
    ReplaceTag(FIMD_XMP, bitmap, tag, FIDT_ASCII, DWORD(packet.size()), DWORD(packet.size()), packet.data());
}

} // namespace

bool MatchExifBlockToPixels(std::vector<std::uint8_t>& block, std::uint32_t width, std::uint32_t height) {
    static constexpr std::uint8_t kSignature[kExifHeaderSize] = {'E', 'x', 'i', 'f', 0, 0};
    if (block.size() < kExifHeaderSize ||
        !std::equal(kSignature, kSignature + kExifHeaderSize, block.begin()))
        return false;
    // Points into `block`, so the vector may not grow while `tiff` is used; the only resize below
    // shrinks it, as the last step.
    Tiff tiff(block.data() + kExifHeaderSize, block.size() - kExifHeaderSize);
    if (!tiff.Open())
        return false;

    // Find every place to change, checking all of it before changing anything.
    Ifd ifd0;
    if (!ReadIfd(tiff, tiff.Get32(4), ifd0))
        return false;
    // Receives values nobody reads: those calls only check that the entry has a form SetInteger
    // can write.
    std::uint32_t unused = 0;
    const std::size_t orientation = FindEntry(tiff, ifd0, kTagOrientation);
    if (orientation && !SingleInteger(tiff, orientation, false, unused))
        return false;

    Ifd exif;
    std::size_t pixelX = 0, pixelY = 0;
    if (const std::size_t pointer = FindEntry(tiff, ifd0, kTagExifIfd)) {
        std::uint32_t offset = 0;
        // A pointer of 0 is taken as no Exif IFD; any other must lead to a readable one.
        if (!SingleInteger(tiff, pointer, true, offset) || (offset && !ReadIfd(tiff, offset, exif)))
            return false;
        if (offset) {
            pixelX = FindEntry(tiff, exif, kTagPixelX);
            pixelY = FindEntry(tiff, exif, kTagPixelY);
            if ((pixelX && !SingleInteger(tiff, pixelX, false, unused)) ||
                (pixelY && !SingleInteger(tiff, pixelY, false, unused)))
                return false;
        }
    }

    Ifd ifd1;
    Range thumbnail;
    // A link of 0 ends the chain, leaving IFD1 and the thumbnail empty.
    if (const std::uint32_t next = tiff.Get32(ifd0.NextLink())) {
        if (!ReadIfd(tiff, next, ifd1))
            return false;
        const std::size_t offsetEntry = FindEntry(tiff, ifd1, kTagThumbnailOffset);
        const std::size_t lengthEntry = FindEntry(tiff, ifd1, kTagThumbnailLength);
        std::uint32_t offset = 0, length = 0;
        if (offsetEntry && lengthEntry) {
            if (!SingleInteger(tiff, offsetEntry, false, offset) ||
                !SingleInteger(tiff, lengthEntry, false, length) || !tiff.Fits(offset, length))
                return false;
            // Fits has already bounded the sum by the structure's size.
            thumbnail = {offset, std::size_t(offset) + length};
        }
    }

    // A loop or an overlap means the pointers cannot be trusted.
    const std::array<Range, 5> parts = {Range{0, 8}, ifd0.Extent(), exif.Extent(), ifd1.Extent(), thumbnail};
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = i + 1; j < parts.size(); ++j)
            if (Overlap(parts[i], parts[j]))
                return false;

    if (orientation)
        SetInteger(tiff, orientation, 1);
    if (pixelX)
        SetInteger(tiff, pixelX, width);
    if (pixelY)
        SetInteger(tiff, pixelY, height);
    // Unlinks IFD1; its table stays as unreferenced bytes, so everything after it keeps its
    // offset.
    tiff.Put32(ifd0.NextLink(), 0);
    if (!thumbnail.empty()) {
        // Only a thumbnail at the very end can be removed without shifting bytes that other
        // offsets refer to. One at 500 to 800 of an 800-byte structure leaves a block of 506;
        // elsewhere it is zeroed at its old length.
        if (thumbnail.end == tiff.size())
            block.resize(kExifHeaderSize + thumbnail.begin);
        else
            std::fill(block.begin() + long(kExifHeaderSize + thumbnail.begin),
                      block.begin() + long(kExifHeaderSize + thumbnail.end), 0);
    }
    return true;
}

bool HasMetadata(FIBITMAP* bitmap) {
    if (!bitmap)
        return false;
    // The profile is kept apart from the metadata models, so it needs a test of its own.
    if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap); icc && icc->size > 0)
        return true;
    for (FREE_IMAGE_MDMODEL model : {FIMD_COMMENTS, FIMD_EXIF_MAIN, FIMD_EXIF_EXIF, FIMD_EXIF_GPS, FIMD_IPTC, FIMD_XMP,
                                     FIMD_EXIF_RAW})
        if (FreeImage_GetMetadataCount(model, bitmap) > 0)
            return true;
    return false;
}

void MatchMetadataToPixels(FIBITMAP* bitmap) {
    if (!bitmap)
        return;
    const std::uint32_t width = FreeImage_GetWidth(bitmap);
    const std::uint32_t height = FreeImage_GetHeight(bitmap);
    MatchRawExif(bitmap, width, height);

    FITAG* orientation = nullptr;
    // Only an existing tag is rewritten; a bitmap without one gets none.
    if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &orientation) && orientation) {
        const WORD topLeft = 1;
        ReplaceTag(FIMD_EXIF_MAIN, bitmap, orientation, FIDT_SHORT, 1, sizeof topLeft, &topLeft);
    }
    SetIntegerTag(FIMD_EXIF_EXIF, bitmap, "PixelXDimension", width);
    SetIntegerTag(FIMD_EXIF_EXIF, bitmap, "PixelYDimension", height);
    MatchXmp(bitmap, width, height);
    // The loader keeps the Exif thumbnail as the bitmap's own, which the JPEG
    // (JFXX) and TIFF writers save.
    FreeImage_SetThumbnail(bitmap, nullptr);
}

// An empty or overlong value is ignored silently, and an existing tag with the same key is
// replaced.
void SetExifText(FIBITMAP* bitmap, const char* key, const std::string& value) {
    if (value.empty() || value.size() > 0xFFFF)
        return;
    FITAG* tag = FreeImage_CreateTag();
    if (!tag)
        return;
    // An ASCII tag's count includes the terminating NUL, so "abc" has length 4.
    const auto length = DWORD(value.size() + 1);
    // The tag reaches the bitmap only if each step succeeded; it is freed below either way, as the
    // bitmap keeps its own clone.
    if (FreeImage_SetTagKey(tag, key) && FreeImage_SetTagType(tag, FIDT_ASCII) && FreeImage_SetTagCount(tag, length) &&
        FreeImage_SetTagLength(tag, length) && FreeImage_SetTagValue(tag, value.c_str()))
        FreeImage_SetMetadata(FIMD_EXIF_MAIN, bitmap, key, tag);
    FreeImage_DeleteTag(tag);
}

} // namespace lumora
