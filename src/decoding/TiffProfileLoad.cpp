/*
 * Loads a photo through FreeImage, with a detour for TIFFs that hold both an Exif directory and a
 * colour profile. The first directory is scanned on the stream; if both tags are there, the file
 * is read into memory, its profile copied out and its tag renamed, and the loaded bitmap given the
 * profile afterwards. Everything else is loaded straight from the stream.
 */
#include "decoding/TiffProfileLoad.h"

#include "decoding/PhotoDecoder.h"
#include "decoding/WorkingImage.h"

#include <algorithm>

namespace lumora {
namespace {

constexpr std::uint16_t kTagExifIfd = 34665;
constexpr std::uint16_t kTagIccProfile = 34675;
// An unassigned number just after it: the directory stays in tag order.
constexpr std::uint16_t kTagHidden = 34676;
constexpr std::size_t kMaxEntries = 4096;

// Reads and writes numbers in the file's byte order. The profile's tag 34675 is 0x8773, stored as
// 73 87 in an "II" file and 87 73 in an "MM" one.
struct Order {
    bool big = false;
    std::uint32_t Get16(const std::uint8_t* p) const { return big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8); }
    std::uint32_t Get32(const std::uint8_t* p) const {
        return big ? (Get16(p) << 16) | Get16(p + 2) : Get16(p) | (Get16(p + 2) << 16);
    }
    void Put16(std::uint8_t* p, std::uint32_t v) const {
        p[big ? 0 : 1] = std::uint8_t(v >> 8);
        p[big ? 1 : 0] = std::uint8_t(v);
    }
};

bool ReadOrder(const std::uint8_t* header, Order& order) {
    if (header[0] == 'I' && header[1] == 'I')
        order.big = false;
    else if (header[0] == 'M' && header[1] == 'M')
        order.big = true;
    else
        return false;
    return order.Get16(header + 2) == 42; // classic TIFF; BigTIFF's loader path is another
}

// Which of the two tags the entries hold.
void FindTags(const Order& order, const std::uint8_t* entries, std::size_t count, bool& exif, bool& icc) {
    exif = icc = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t tag = order.Get16(entries + 12 * i);
        exif |= tag == kTagExifIfd;
        icc |= tag == kTagIccProfile;
    }
}

} // namespace

bool TiffNeedsProfileWorkaround(std::FILE* f) {
    const long start = std::ftell(f);
    if (start < 0)
        return false;
    bool exif = false, icc = false;
    std::uint8_t header[8];
    Order order;
    if (std::fseek(f, 0, SEEK_SET) == 0 && std::fread(header, 1, 8, f) == 8 && ReadOrder(header, order) &&
        std::fseek(f, long(order.Get32(header + 4)), SEEK_SET) == 0) {
        std::uint8_t countBytes[2];
        if (std::fread(countBytes, 1, 2, f) == 2) {
            // Each directory entry takes 12 bytes: tag (2), type (2), count (4), value or offset
            // (4). The cap bounds the buffer to 49,152 bytes.
            const std::size_t count = std::min<std::size_t>(order.Get16(countBytes), kMaxEntries);
            std::vector<std::uint8_t> entries(12 * count);
            if (std::fread(entries.data(), 1, entries.size(), f) == entries.size())
                FindTags(order, entries.data(), count, exif, icc);
        }
    }
    // A failed read may leave the error flag set, and fseek does not clear it.
    std::clearerr(f);
    std::fseek(f, start, SEEK_SET);
    return exif && icc;
}

bool HideTiffProfile(std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& profile) {
    Order order;
    if (file.size() < 8 || !ReadOrder(file.data(), order))
        return false;
    const std::uint64_t ifd = order.Get32(file.data() + 4);
    // The offset is held in 64 bits, so adding to a value near 0xFFFFFFFF cannot wrap round to a
    // small one.
    if (ifd + 2 > file.size())
        return false;
    const std::size_t count = order.Get16(file.data() + ifd);
    if (count > kMaxEntries || ifd + 2 + 12 * count > file.size())
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* entry = file.data() + ifd + 2 + 12 * i;
        if (order.Get16(entry) != kTagIccProfile)
            continue;
        const std::uint32_t type = order.Get16(entry + 2);
        const std::uint64_t length = order.Get32(entry + 4);
        if ((type != 7 && type != 1) || length <= 4) // UNDEFINED or BYTE; a profile is longer than its place
            return false;
        const std::uint64_t at = order.Get32(entry + 8);
        // The first test keeps the subtraction in the second from wrapping below zero.
        if (at > file.size() || length > file.size() - at)
            return false;
        // Both outputs are touched only here, after the checks, so a false return leaves them as
        // they were.
        profile.assign(file.begin() + long(at), file.begin() + long(at + length));
        order.Put16(entry, kTagHidden);
        return true;
    }
    return false;
}

BitmapPtr LoadWithFreeImage(FREE_IMAGE_FORMAT fif, std::FILE* f, int flags) {
    // Offsets in a TIFF count from the file's start and ReadWholeFile rewinds, so the detour is
    // taken only when the stream stands at 0.
    if (fif == FIF_TIFF && std::ftell(f) == 0 && TiffNeedsProfileWorkaround(f)) {
        std::vector<std::uint8_t> bytes, profile;
        Problem unused;
        const bool read = ReadWholeFile(f, bytes, unused);
        // Put back to the start so that the stream load below still works if the profile could not
        // be hidden.
        std::clearerr(f);
        std::fseek(f, 0, SEEK_SET);
        if (read && HideTiffProfile(bytes, profile)) {
            // FreeImage reads from `bytes` without copying them, so the vector must outlive the
            // memory handle.
            FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), DWORD(bytes.size()));
            BitmapPtr bitmap(memory ? FreeImage_LoadFromMemory(FIF_TIFF, memory, flags) : nullptr);
            if (memory)
                FreeImage_CloseMemory(memory);
            if (bitmap)
                FreeImage_CreateICCProfile(bitmap.get(), profile.data(), long(profile.size()));
            // Returned even when null: a failed load from the copy is not tried again from the
            // stream.
            return bitmap;
        }
    }
    FreeImageIO io = StdioFreeImageIO();
    return BitmapPtr(FreeImage_LoadFromHandle(fif, &io, f, flags));
}

} // namespace lumora
