/*
 * Cuts a JPEG in memory into consecutive segments and answers questions from that list without
 * decoding. JpegSegments steps from marker to marker by the stored lengths, and after an SOS it
 * has EndOfScan search for the end of the scan. SegmentBytes turns an entry back into bytes for
 * SameJpegImage and FrameSizeOf. The list holds offsets, not data, so it must be used with the
 * same bytes it was walked from.
 */
#include "core/JpegSegments.h"

#include <algorithm>

namespace lumora {
namespace {

constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA;

bool IsRestart(std::uint8_t marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// Where the entropy-coded data starting at `at` ends: at the 0xFF of the next real marker, or
// nothing when the bytes end first.
std::optional<std::size_t> EndOfScan(std::span<const std::uint8_t> file, std::size_t at) {
    while (at < file.size()) {
        if (file[at] != 0xFF) {
            ++at;
            continue;
        }
        // A lone 0xFF as the last byte has no second byte to tell what it is, so the scan counts
        // as cut.
        if (at + 1 >= file.size())
            return std::nullopt;
        const std::uint8_t next = file[at + 1];
        // Inside a scan 0xFF00 stands for a data byte 0xFF, and restart markers belong to the
        // scan; both are stepped over whole.
        if (next == 0x00 || IsRestart(next))
            at += 2;
        else if (next == 0xFF)
            ++at; // a fill byte before a marker
        else
            return at;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<JpegSegment>> JpegSegments(std::span<const std::uint8_t> file) {
    if (file.size() < 4 || file[0] != 0xFF || file[1] != kSoi)
        return std::nullopt;
    std::vector<JpegSegment> segments{{kSoi, 0, 2}};
    std::size_t at = 2;
    for (;;) {
        if (at + 2 > file.size() || file[at] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = file[at + 1];
        if (marker == kEoi) {
            segments.push_back({kEoi, at, 2});
            // Nothing may follow: the walk accounts for every byte.
            if (at + 2 != file.size())
                return std::nullopt;
            return segments;
        }
        // A second SOI, a restart or a fill byte outside a scan: not a file written whole.
        if (marker == kSoi || marker == 0x00 || marker == 0xFF || IsRestart(marker) || marker == 0x01)
            return std::nullopt;
        if (at + 4 > file.size())
            return std::nullopt;
        const std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
        // The length counts its own two bytes, so 2 means no data. The check of at + 4 before it
        // keeps the subtraction from wrapping. With at = 2 and length 16, the segment ends at 20
        // and takes 18 bytes with its marker.
        if (length < 2 || length > file.size() - at - 2)
            return std::nullopt;
        std::size_t end = at + 2 + length;
        if (marker == kSos) {
            const std::optional<std::size_t> scanEnd = EndOfScan(file, end);
            if (!scanEnd)
                return std::nullopt;
            end = *scanEnd;
        }
        segments.push_back({marker, at, end - at});
        at = end;
    }
}

std::span<const std::uint8_t> SegmentBytes(std::span<const std::uint8_t> file, const JpegSegment& segment) {
    return file.subspan(segment.offset, segment.size);
}

bool SameJpegImage(std::span<const std::uint8_t> a, const std::vector<JpegSegment>& aSegments,
                   std::span<const std::uint8_t> b, const std::vector<JpegSegment>& bSegments) {
    auto ai = aSegments.begin(), bi = bSegments.begin();
    const auto skip = [](auto& it, const auto& end) {
        while (it != end && it->IsMetadata())
            ++it;
    };
    for (;;) {
        skip(ai, aSegments.end());
        skip(bi, bSegments.end());
        // When one list runs out first, the other still has an image segment, so only both ending
        // together counts as equal.
        if (ai == aSegments.end() || bi == bSegments.end())
            return ai == aSegments.end() && bi == bSegments.end();
        const std::span<const std::uint8_t> x = SegmentBytes(a, *ai), y = SegmentBytes(b, *bi);
        if (!std::equal(x.begin(), x.end(), y.begin(), y.end()))
            return false;
        ++ai;
        ++bi;
    }
}

std::optional<JpegFrameSize> FrameSizeOf(std::span<const std::uint8_t> file, const std::vector<JpegSegment>& segments) {
    std::optional<JpegFrameSize> size;
    for (const JpegSegment& segment : segments) {
        if (!segment.IsFrame())
            continue;
        // Marker, length, precision, then height and width.
        if (size || segment.size < 9)
            return std::nullopt;
        // Bytes 5 and 6 of 0x04 0x38 give a height of 1080, bytes 7 and 8 of 0x07 0x80 a width of
        // 1920.
        const std::span<const std::uint8_t> b = SegmentBytes(file, segment);
        size = JpegFrameSize{std::uint32_t(b[7]) << 8 | b[8], std::uint32_t(b[5]) << 8 | b[6]};
    }
    return size;
}

} // namespace lumora
