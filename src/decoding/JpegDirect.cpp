#include "decoding/JpegDirect.h"

#include "colour/BitmapProfile.h"
#include "decoding/JpegSegments.h"
#include "decoding/PhotoDecoder.h"
#include "imaging/FileSignatures.h"
#include "imaging/JpegEncoding.h"
#include "imaging/PhotoLimits.h"

#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace lumora {
namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Whether FreeImage would turn this JPEG upright: its Exif says anything but "as stored".
bool WouldTurn(FIBITMAP* bitmap) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) || !tag)
        return false;
    const void* value = FreeImage_GetTagValue(tag);
    return !value || FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) != 1 ||
           *static_cast<const WORD*>(value) != 1;
}

// The ICC profile a JPEG carries in APP2 markers, in as many chunks as it says, put together;
// `found` says whether there was any such marker. False when the chunks do not make one whole
// profile (FreeImage's own reading is then the one to trust).
bool JpegIccProfile(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& profile, bool& found) {
    static constexpr char kTag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
    std::vector<std::pair<const std::uint8_t*, std::size_t>> chunks;
    found = false;
    bool whole = true;
    const JpegWalk walk = WalkJpegHeader(data, size, [&](std::uint8_t marker, const std::uint8_t* body, std::size_t bytes) {
        if (marker != 0xE2 || bytes < 14 || std::memcmp(body, kTag, sizeof kTag) != 0)
            return true;
        found = true;
        const unsigned sequence = body[12], total = body[13];
        whole = sequence != 0 && sequence <= total && (chunks.empty() || total == chunks.size());
        if (whole) {
            chunks.resize(total);
            whole = !chunks[sequence - 1].first;
            chunks[sequence - 1] = {body + 14, bytes - 14};
        }
        return whole;
    });
    if (walk != JpegWalk::Scan)
        return false;
    for (const auto& [bytes, length] : chunks) {
        if (!bytes)
            return false;
        profile.insert(profile.end(), bytes, bytes + length);
    }
    return true;
}

} // namespace

DecodeResult DescribeJpegForDirectDecode(std::FILE* f, const std::uint8_t* data, std::size_t size) {
    // Anything but a JPEG is not worth a second header check.
    if (!IsJpegSignature(data, size))
        return DecodeResult{};
    DecodeResult result;
    const long start = std::ftell(f);
    const auto back = [f, start] {
        std::clearerr(f);
        std::fseek(f, start, SEEK_SET);
    };
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    if (!CheckPhotoHeader(f, result, result.format, fif) || fif != FIF_JPEG) {
        back();
        return DecodeResult{};
    }
    result.jpeg = EstimateJpegEncoding(f);
    back();
    // Everything but the pixels: the markers are read as for a whole decode, from the header
    // alone with the end of the image after the first scan's header. Given the whole file,
    // FreeImage would read every scan of a progressive JPEG first (300 ms for 24 MP).
    std::size_t scan = 0;
    if (WalkJpegHeader(data, size, [](std::uint8_t, const std::uint8_t*, std::size_t) { return true; }, &scan) !=
            JpegWalk::Scan ||
        scan == 0)
        return DecodeResult{};
    std::vector<std::uint8_t> headerBytes(data, data + scan);
    headerBytes.insert(headerBytes.end(), {0xFF, 0xD9});
    BitmapPtr header;
    if (FIMEMORY* memory = FreeImage_OpenMemory(headerBytes.data(), DWORD(headerBytes.size()))) {
        header.reset(FreeImage_LoadFromMemory(FIF_JPEG, memory, FIF_LOAD_NOPIXELS | JPEG_CMYK));
        FreeImage_CloseMemory(memory);
    }
    if (!header || FreeImage_HasPixels(header.get()) || FreeImage_GetImageType(header.get()) != FIT_BITMAP ||
        FreeImage_GetBPP(header.get()) != 24 || FreeImage_GetColorType(header.get()) != FIC_RGB ||
        FreeImage_GetWidth(header.get()) != result.width || FreeImage_GetHeight(header.get()) != result.height ||
        WouldTurn(header.get()))
        return DecodeResult{};
    // Without its pixels FreeImage may leave the profile out: then it is read here from the same
    // markers.
    if (ProfileOf(header.get()).empty()) {
        std::vector<std::uint8_t> icc;
        bool hasIcc = false;
        if (!JpegIccProfile(data, size, icc, hasIcc) || (hasIcc && icc.empty()))
            return DecodeResult{};
        AttachProfile(header.get(), icc);
    }
    DropUnfitProfile(header.get(), ProfileSpace::Rgb);
    DropOversizeThumbnail(header.get());
    result.bitmap = std::move(header);
    result.kind = ProblemKind::None;
    result.reason.clear();
    return result;
}

bool DecodeJpegInto(const std::uint8_t* jpeg, std::size_t bytes, unsigned width, unsigned height,
                    std::uint8_t* pixels, std::size_t pitch) {
    const std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
    if (!handle || !jpeg || bytes == 0 || bytes > kMaxFileBytes || pitch < std::size_t(width) * 3 ||
        pitch > 0x7FFFFFFF)
        return false;
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle.get(), jpeg, static_cast<unsigned long>(bytes), &w, &h, &subsampling,
                            &colourspace) != 0 ||
        unsigned(w) != width || unsigned(h) != height || (colourspace != TJCS_YCbCr && colourspace != TJCS_RGB))
        return false;
    // libjpeg's accurate DCT and smoothed chroma, as MagickCore decodes: these pixels are then the
    // working image's too, and no second decode is needed for it.
    const int flags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING;
    return tjDecompress2(handle.get(), jpeg, static_cast<unsigned long>(bytes), pixels, w, int(pitch), h, TJPF_BGR,
                         flags) == 0;
}

} // namespace lumora
