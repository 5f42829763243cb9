#include "decoding/JpegDirect.h"

#include "colour/BitmapProfile.h"
#include "decoding/JpegSegments.h"
#include "decoding/PhotoDecoder.h"
#include "imaging/FileSignatures.h"
#include "imaging/JpegEncoding.h"
#include "imaging/PhotoLimits.h"

#include <cstdio> // before jpeglib.h, which needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace lumora {
namespace {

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

DecodedPhoto DescribeJpegForDirectDecode(std::FILE* f, const std::uint8_t* data, std::size_t size) {
    // Anything but a JPEG is not worth a second header check.
    if (!IsJpegSignature(data, size))
        return {};
    DecodedPhoto result;
    Problem checked; // a header that fails the check is decoded the usual way, which says why
    const long start = std::ftell(f);
    const auto back = [f, start] {
        std::clearerr(f);
        std::fseek(f, start, SEEK_SET);
    };
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    if (!CheckPhotoHeader(f, checked, result.format, fif) || fif != FIF_JPEG) {
        back();
        return {};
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
        return {};
    std::vector<std::uint8_t> headerBytes(data, data + scan);
    headerBytes.insert(headerBytes.end(), {0xFF, 0xD9});
    BitmapPtr header;
    if (FIMEMORY* memory = FreeImage_OpenMemory(headerBytes.data(), DWORD(headerBytes.size()))) {
        header.reset(FreeImage_LoadFromMemory(FIF_JPEG, memory, FIF_LOAD_NOPIXELS | JPEG_CMYK));
        FreeImage_CloseMemory(memory);
    }
    if (!header || FreeImage_HasPixels(header.get()) || FreeImage_GetImageType(header.get()) != FIT_BITMAP ||
        FreeImage_GetBPP(header.get()) != 24 || FreeImage_GetColorType(header.get()) != FIC_RGB ||
        FreeImage_GetWidth(header.get()) != checked.width || FreeImage_GetHeight(header.get()) != checked.height ||
        WouldTurn(header.get()))
        return {};
    // Without its pixels FreeImage may leave the profile out: then it is read here from the same
    // markers.
    if (ProfileOf(header.get()).empty()) {
        std::vector<std::uint8_t> icc;
        bool hasIcc = false;
        if (!JpegIccProfile(data, size, icc, hasIcc) || (hasIcc && icc.empty()))
            return {};
        AttachProfile(header.get(), icc);
    }
    DropUnfitProfile(header.get(), ProfileSpace::Rgb);
    DropOversizeThumbnail(header.get());
    result.width = FreeImage_GetWidth(header.get());
    result.height = FreeImage_GetHeight(header.get());
    result.bitmap = std::move(header);
    return result;
}

namespace {

// libjpeg's errors end the decode through a jump back to its start; so do its warnings (a damaged
// scan), which the usual decode then meets on its own terms.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1);
}

void OnMessage(j_common_ptr info, int level) {
    if (level < 0)
        JumpBack(info); // a warning: corrupt data
}

// The decode proper, in a frame of its own with nothing to destroy: longjmp skips destructors.
// Within each band, the rows go bottom-up, as in the bitmap.
bool DecodeBands(jpeg_decompress_struct& info, const std::uint8_t* jpeg, std::size_t bytes, unsigned width,
                 unsigned height, std::size_t pitch, unsigned band, JSAMPROW* rows, RowBands& bands) {
    jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(bytes));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != width ||
        info.image_height != height || info.num_components != 3 ||
        (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB))
        return false;
    // libjpeg's accurate DCT and smoothed (fancy) chroma, its defaults, named here because the
    // pixels must be exactly MagickCore's.
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    info.out_color_space = JCS_EXT_BGR;
    if (!jpeg_start_decompress(&info) || info.output_width != width || info.output_height != height ||
        info.output_components != 3)
        return false;
    while (info.output_scanline < height) {
        const unsigned first = info.output_scanline, count = std::min(band, height - first);
        std::uint8_t* place = bands.Place(first, count);
        if (!place)
            return false;
        for (unsigned r = 0; r < count; ++r)
            rows[r] = place + std::size_t(count - 1 - r) * pitch;
        for (unsigned done = 0; done < count;) {
            const JDIMENSION got = jpeg_read_scanlines(&info, rows + done, count - done);
            if (got == 0)
                return false;
            done += got;
        }
        if (!bands.Done(first, count))
            return false;
    }
    return jpeg_finish_decompress(&info) == TRUE;
}

} // namespace

bool DecodeJpegInBands(const std::uint8_t* jpeg, std::size_t bytes, unsigned width, unsigned height,
                       std::size_t pitch, unsigned band, RowBands& bands) {
    if (!jpeg || bytes == 0 || bytes > kMaxFileBytes || width == 0 || height == 0 ||
        pitch < std::size_t(width) * 3 || band == 0)
        return false;
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpBack;
    errors.manager.emit_message = OnMessage;
    std::vector<JSAMPROW> rows(band);
    jpeg_create_decompress(&info);
    volatile bool decoded = false; // set before any jump back, read after one
    if (setjmp(errors.back) == 0)
        decoded = DecodeBands(info, jpeg, bytes, width, height, pitch, band, rows.data(), bands);
    jpeg_destroy_decompress(&info);
    return decoded;
}

} // namespace lumora
