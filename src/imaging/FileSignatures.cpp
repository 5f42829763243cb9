/*
 * Recognises file formats by comparing the leading bytes with fixed signatures, checking the size
 * first so that a short buffer gives false. The tests stand alone, except that LooksLikeCameraRaw
 * builds on the CR3 and TIFF ones and also looks at the path.
 */
#include "imaging/FileSignatures.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace lumora {

bool IsJpegSignature(const std::uint8_t* head, std::size_t size) {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool IsHeifSignature(const std::uint8_t* head, std::size_t size) {
    if (size < 16 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return false;
    const std::size_t box = std::size_t(head[0]) << 24 | std::size_t(head[1]) << 16 | std::size_t(head[2]) << 8 | head[3];
    // Brands count only inside the ftyp box and the bytes at hand: a 24-byte box has them tested
    // at 8, 16 and 20. A box size below 12 leaves none to test, so the answer is false.
    const std::size_t end = std::min(size, box);
    static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                   "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    // The major brand, then (past the minor version) the compatible ones.
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        const std::string_view brand(reinterpret_cast<const char*>(head + at), 4);
        if (std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands))
            return true;
    }
    return false;
}

bool IsJxlSignature(const std::uint8_t* head, std::size_t size) {
    static constexpr std::uint8_t kContainer[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return (size >= 2 && head[0] == 0xFF && head[1] == 0x0A) ||
           (size >= sizeof kContainer && std::memcmp(head, kContainer, sizeof kContainer) == 0);
}

bool IsTiffSignature(const std::uint8_t* head, std::size_t size) {
    return size >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0);
}

bool IsCanonCr3Signature(const std::uint8_t* head, std::size_t size) {
    return size >= 12 && std::memcmp(head + 4, "ftypcrx ", 8) == 0;
}

bool LooksLikeCameraRaw(const std::string& path, const std::uint8_t* head, std::size_t size) {
    const auto starts = [&](std::string_view with) {
        return size >= with.size() && std::memcmp(head, with.data(), with.size()) == 0;
    };
    // Canon CRW, Olympus, Panasonic, Fujifilm, Minolta, Sigma.
    static constexpr std::string_view kOwn[] = {std::string_view("II\x1a\0\0\0HEAPCCDR", 14), "IIRO", "IIRS", "MMOR",
                                                std::string_view("IIU\0", 4), "FUJIFILM", std::string_view("\0MRM", 4),
                                                "FOVb"};
    // Signatures holding zero bytes carry an explicit length above: cut at its first zero, "\0MRM"
    // would be empty and match every file.
    if (IsCanonCr3Signature(head, size) || std::any_of(std::begin(kOwn), std::end(kOwn), starts))
        return true;
    // Raw formats built on TIFF share its signature with ordinary TIFFs, so only the extension can
    // tell them apart.
    if (!IsTiffSignature(head, size))
        return false;
    const std::size_t dot = path.find_last_of('.');
    // A slash after the last dot puts the dot in a folder's name, as in "/a.b/photo": the file has
    // no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    // Lowers ASCII letters only, whatever the locale, so "NEF" matches "nef".
    for (char& c : extension)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static constexpr std::string_view kRawNames[] = {"dng", "cr2", "nef", "nrw", "arw", "srf", "sr2", "pef",
                                                     "srw", "erf", "kdc", "dcr", "mos", "mef", "iiq", "3fr",
                                                     "rwl", "orf", "rw2"};
    return std::find(std::begin(kRawNames), std::end(kRawNames), extension) != std::end(kRawNames);
}

} // namespace lumora
