/*
 * Judges by their bytes whether encoded files hold the image they should, without decoding pixels.
 * SameImageData takes the kind from the leading bytes, demands the same kind of both files, then
 * compares the pieces that carry the image; for PNG and TIFF, other chunks and tags may differ.
 * IsJpegOfSize asks only for the frame's size. A file that cannot be read through gives false. The
 * pieces are views into the caller's buffers, not copies.
 */
#include "reading/SaveAnswers.h"

#include "core/JpegSegments.h"
#include "core/PngChunks.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

namespace lumora {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool StartsWith(Bytes bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool SameBytes(Bytes a, Bytes b) {
    // With both ends given, equal also compares the lengths, so a shorter piece does not match as
    // a prefix.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The same pieces, byte for byte, in the same order.
bool SameParts(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameBytes);
}

bool SameJpeg(Bytes encoded, Bytes answer) {
    const auto ours = JpegSegments(encoded), theirs = JpegSegments(answer);
    return ours && theirs && SameJpegImage(encoded, *ours, answer, *theirs);
}

// The chunks that make a PNG's pixels, whole (length, type, data, CRC), in order; nothing when the
// file is not whole up to its IEND.
std::optional<std::vector<Bytes>> PngImageChunks(Bytes file) {
    PngChunkReader chunks(file);
    std::vector<Bytes> image;
    bool ended = false;
    while (const std::optional<PngChunkInfo> chunk = chunks.Next()) {
        // Set anew for each chunk, so it tells whether the last one read was IEND.
        ended = chunk->Is("IEND");
        // Chunks such as text or a colour profile are passed over. The compressed data is compared
        // as it is split: the same pixels cut into IDAT chunks differently count as different.
        if (chunk->Is("IHDR") || chunk->Is("PLTE") || chunk->Is("tRNS") || chunk->Is("IDAT"))
            image.push_back(file.subspan(std::size_t(chunk->offset), std::size_t(chunk->End() - chunk->offset)));
    }
    if (!ended)
        return std::nullopt;
    return image;
}

bool SamePng(Bytes encoded, Bytes answer) {
    const auto ours = PngImageChunks(encoded), theirs = PngImageChunks(answer);
    return ours && theirs && SameParts(*ours, *theirs);
}

// A classic TIFF's first directory, as far as its pixels go: the integer values of the tags that
// describe them, and where its strips or tiles lie.
class TiffImage {
public:
    explicit TiffImage(Bytes file) : m_file(file) {}

    // Checks the header, then the directory's bounds, then each entry; the U16 and U32 calls rely
    // on this order. False also when the size or the pixel data is missing.
    bool Read() {
        if (m_file.size() < 8)
            return false;
        // Only the first letter is looked at, as KindOf() has matched the whole signature before a
        // file gets here.
        m_little = m_file[0] == 'I';
        std::uint64_t at = U32(4);
        if (at < 8 || at + 2 > m_file.size())
            return false;
        const std::uint64_t count = U16(at);
        // An entry takes 12 bytes after the 2-byte count: 10 entries at offset 8 need a file of at
        // least 130 bytes.
        if (count == 0 || at + 2 + count * 12 > m_file.size())
            return false;
        for (std::uint64_t i = 0; i < count; ++i)
            if (!Entry(at + 2 + i * 12))
                return false;
        return m_tags.count(kWidth) && m_tags.count(kHeight) && Data().has_value();
    }

    const std::map<std::uint16_t, std::vector<std::uint64_t>>& Tags() const { return m_tags; }
    bool Little() const { return m_little; }

    // Each strip's or tile's bytes in order; nothing when one lies outside the file.
    std::optional<std::vector<Bytes>> Data() const {
        const bool tiled = m_tags.count(kTileOffsets) != 0;
        const auto offsets = m_tags.find(tiled ? kTileOffsets : kStripOffsets);
        const auto counts = m_tags.find(tiled ? kTileCounts : kStripCounts);
        if (offsets == m_tags.end() || counts == m_tags.end() || offsets->second.size() != counts->second.size())
            return std::nullopt;
        std::vector<Bytes> data;
        for (std::size_t i = 0; i < offsets->second.size(); ++i) {
            const std::uint64_t offset = offsets->second[i], size = counts->second[i];
            // Written as a subtraction so that no sum can overflow. In a file of 100 bytes, offset
            // 90 leaves 10, so a size of 20 is refused.
            if (offset > m_file.size() || size > m_file.size() - offset)
                return std::nullopt;
            data.push_back(m_file.subspan(std::size_t(offset), std::size_t(size)));
        }
        return data;
    }

private:
    static constexpr std::uint16_t kWidth = 256, kHeight = 257, kStripOffsets = 273, kStripCounts = 279,
                                   kTileOffsets = 324, kTileCounts = 325;

    // The tags that say how the pixels are stored and what they mean.
    static bool DescribesPixels(std::uint16_t tag) {
        // Tags not listed here are ignored, so they may differ between the files. The six named
        // above must stay in the list, or Read() and Data() would not find them.
        static constexpr std::uint16_t kTags[] = {256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 292, 293,
                                                  317, 320, 322, 323, 324, 325, 338, 339, 530, 531};
        return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
    }

    // No bounds check here or in U32: the caller makes sure the bytes lie in the file. The bytes
    // 1, 2 give 513 in a little-endian file and 258 in a big-endian one.
    std::uint64_t U16(std::uint64_t at) const {
        const std::uint8_t* p = m_file.data() + at;
        return m_little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    }
    std::uint64_t U32(std::uint64_t at) const {
        return m_little ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2);
    }

    bool Entry(std::uint64_t at) {
        const std::uint16_t tag = std::uint16_t(U16(at)), type = std::uint16_t(U16(at + 2));
        if (!DescribesPixels(tag))
            return true;
        const std::uint64_t count = U32(at + 4);
        // Bytes per value for the three unsigned integer types. Any other type on a listed tag
        // gives 0 and fails the whole file.
        const std::uint64_t width = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
        // A repeated tag is refused, as its values would be appended to the first one's. The limit
        // on the count keeps the list no longer than the file could hold.
        if (width == 0 || m_tags.count(tag) || count > m_file.size() / width)
            return false;
        std::uint64_t values = at + 8;
        // Up to four bytes of values sit in the entry itself, otherwise the entry holds their
        // offset: two 16-bit values fit, three take 6 bytes and lie elsewhere.
        if (count * width > 4) {
            values = U32(at + 8);
            if (values > m_file.size() || count * width > m_file.size() - values)
                return false;
        }
        std::vector<std::uint64_t>& read = m_tags[tag];
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t p = values + i * width;
            read.push_back(width == 1 ? m_file[p] : width == 2 ? U16(p) : U32(p));
        }
        return true;
    }

    Bytes m_file;
    bool m_little = true;
    std::map<std::uint16_t, std::vector<std::uint64_t>> m_tags;
};

bool SameTiff(Bytes encoded, Bytes answer) {
    TiffImage ours(encoded), theirs(answer);
    // The byte order has to match because samples wider than a byte are stored in it: equal strip
    // bytes would otherwise mean different pixels.
    if (!ours.Read() || !theirs.Read() || ours.Little() != theirs.Little())
        return false;
    // The strips may have moved: their places are not compared, their bytes are.
    auto describe = [](const TiffImage& image) {
        // A copy, so the erasing leaves the image's own offsets in place for Data() below. The
        // strip and tile sizes stay in the comparison.
        auto tags = image.Tags();
        for (std::uint16_t place : {273, 324})
            tags.erase(place);
        return tags;
    };
    if (describe(ours) != describe(theirs))
        return false;
    // Both read whole, so both lie in their files.
    return SameParts(*ours.Data(), *theirs.Data());
}

} // namespace

// Looks at the signature alone; a file cut off after it still gets its kind, and the readers above
// find the damage.
FileKind KindOf(Bytes bytes) {
    if (StartsWith(bytes, {0xFF, 0xD8, 0xFF}))
        return FileKind::Jpeg;
    if (StartsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}))
        return FileKind::Png;
    if (StartsWith(bytes, {'I', 'I', 42, 0}) || StartsWith(bytes, {'M', 'M', 0, 42}))
        return FileKind::Tiff;
    return FileKind::Other;
}

// Compares the size the frame header states, in that order: 400 x 300 does not pass for 300 x 400.
bool IsJpegOfSize(Bytes answer, std::uint64_t width, std::uint64_t height) {
    const auto segments = JpegSegments(answer);
    if (!segments)
        return false;
    const std::optional<JpegFrameSize> size = FrameSizeOf(answer, *segments);
    return size && size->width == width && size->height == height;
}

bool SameImageData(Bytes encoded, Bytes answer) {
    const FileKind kind = KindOf(encoded);
    if (KindOf(answer) != kind)
        return false;
    switch (kind) {
    case FileKind::Jpeg:
        return SameJpeg(encoded, answer);
    case FileKind::Png:
        return SamePng(encoded, answer);
    case FileKind::Tiff:
        return SameTiff(encoded, answer);
    case FileKind::Other:
        // Two files of an unknown kind count as different, even when their bytes are equal.
        break;
    }
    return false;
}

} // namespace lumora
