#include "decoding/JxlDecoder.h"

#include "colour/BitmapProfile.h"
#include "colour/HighDynamicRange.h"
#include "decoding/MappedFile.h"
#include "core/Parallel.h"
#include "imaging/Bitmaps.h"
#include "imaging/PhotoLimits.h"

#include <FreeImage.h>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

namespace lumora {
namespace {

struct DecoderDestroy {
    void operator()(JxlDecoder* d) const noexcept { JxlDecoderDestroy(d); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDestroy>;

constexpr const char* kDamaged = "The photo is damaged or incomplete.";

// A decoder over the whole file, told which events to stop at.
DecoderPtr Start(const MappedFile& bytes, int events, Problem& problem) {
    if (bytes.Size() == 0) {
        problem.Fail(ProblemKind::CannotOpen, "The file could not be read.");
        return nullptr;
    }
    DecoderPtr decoder(JxlDecoderCreate(nullptr));
    if (!decoder)
        throw std::bad_alloc();
    if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), bytes.Data(), bytes.Size()) != JXL_DEC_SUCCESS) {
        problem.Fail(ProblemKind::Damaged, kDamaged);
        return nullptr;
    }
    JxlDecoderCloseInput(decoder.get());
    return decoder;
}

struct RunnerDestroy {
    void operator()(void* runner) const noexcept { JxlThreadParallelRunnerDestroy(runner); }
};
using RunnerPtr = std::unique_ptr<void, RunnerDestroy>;

// The chromaticities of a colour encoding: its own numbers when custom, the standard's otherwise.
Primaries PrimariesOf(const JxlColorEncoding& e) {
    Primaries p{{0.3127, 0.3290}, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    if (e.white_point == JXL_WHITE_POINT_CUSTOM)
        p.white[0] = e.white_point_xy[0], p.white[1] = e.white_point_xy[1];
    else if (e.white_point == JXL_WHITE_POINT_DCI)
        p.white[0] = 0.314, p.white[1] = 0.351;
    else if (e.white_point == JXL_WHITE_POINT_E)
        p.white[0] = p.white[1] = 1.0 / 3;
    if (e.primaries == JXL_PRIMARIES_CUSTOM) {
        p.red[0] = e.primaries_red_xy[0], p.red[1] = e.primaries_red_xy[1];
        p.green[0] = e.primaries_green_xy[0], p.green[1] = e.primaries_green_xy[1];
        p.blue[0] = e.primaries_blue_xy[0], p.blue[1] = e.primaries_blue_xy[1];
    } else if (e.primaries == JXL_PRIMARIES_2100) {
        p.red[0] = 0.708, p.red[1] = 0.292, p.green[0] = 0.170, p.green[1] = 0.797, p.blue[0] = 0.131, p.blue[1] = 0.046;
    } else if (e.primaries == JXL_PRIMARIES_P3) {
        p.red[0] = 0.680, p.red[1] = 0.320, p.green[0] = 0.265, p.green[1] = 0.690, p.blue[0] = 0.150, p.blue[1] = 0.060;
    }
    return p;
}

// Width and height as shown: orientations 5 to 8 turn the picture a quarter.
std::pair<std::uint64_t, std::uint64_t> UprightSize(const JxlBasicInfo& info) {
    if (info.orientation >= JXL_ORIENT_TRANSPOSE)
        return {info.ysize, info.xsize};
    return {info.xsize, info.ysize};
}

} // namespace

bool PeekJxlSize(std::FILE* f, std::uint64_t& width, std::uint64_t& height, Problem& problem) {
    const MappedFile bytes(f);
    DecoderPtr decoder = Start(bytes, JXL_DEC_BASIC_INFO, problem);
    if (!decoder)
        return false;
    JxlBasicInfo info{};
    if (JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
        return problem.Fail(ProblemKind::Damaged, kDamaged, "no header");
    std::tie(width, height) = UprightSize(info);
    return true;
}

namespace {

// A JPEG XL decode stopped where its pixels are wanted: what they will be is known (size,
// depth, alpha, colours), and Place() lets libjxl write them.
struct Decode {
    std::unique_ptr<MappedFile> bytes;
    DecoderPtr decoder;
    RunnerPtr runner;
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
    std::vector<std::uint8_t> profile;
    std::uint64_t width = 0, height = 0;
    bool deep = false, alpha = false;
    std::optional<HdrTransfer> hdr;
    Primaries primaries{};

    // Runs the decode to its pixels. False with the problem when the file cannot be read.
    bool Describe(std::FILE* f, Problem& problem) {
        bytes = std::make_unique<MappedFile>(f);
        decoder = Start(*bytes, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE, problem);
        if (!decoder)
            return false;
        // Every core, as libheif's decoders use them; without a runner libjxl decodes on one.
        runner.reset(JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
        if (runner)
            JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get());
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
            if (status == JXL_DEC_BASIC_INFO) {
                JxlBasicInfo info{};
                if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                    break;
                std::tie(width, height) = UprightSize(info);
                if (width == 0 || height == 0 || IsOversize(width, height))
                    return problem.Fail(ProblemKind::TooLarge, "The photo is too large.");
                deep = info.bits_per_sample > 8;
                alpha = info.alpha_bits > 0;
                format = JxlPixelFormat{alpha ? 4u : 3u, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
            } else if (status == JXL_DEC_COLOR_ENCODING) {
                Colours();
            } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                std::size_t size = 0;
                const std::size_t expected = std::size_t(width) * std::size_t(height) * format.num_channels * (deep ? 2 : 1);
                if (width == 0 || JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
                    size != expected)
                    break;
                return true;
            } else {
                break; // an error, input that ended early, or no image
            }
        }
        return problem.Fail(ProblemKind::Damaged, kDamaged);
    }

    void Colours() {
        // Plain sRGB is drawn as any photo without a profile: exactly, at no cost.
        JxlColorEncoding encoding{};
        const bool encoded = JxlDecoderGetColorAsEncodedProfile(decoder.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA,
                                                                &encoding) == JXL_DEC_SUCCESS;
        // HDR: decoded at 16 bits, then its light brought within SDR white; its profile is
        // then the primaries' with the sRGB curve.
        if (encoded && encoding.color_space == JXL_COLOR_SPACE_RGB &&
            (encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ ||
             encoding.transfer_function == JXL_TRANSFER_FUNCTION_HLG)) {
            hdr = encoding.transfer_function == JXL_TRANSFER_FUNCTION_PQ ? HdrTransfer::Pq : HdrTransfer::Hlg;
            primaries = PrimariesOf(encoding);
            deep = true;
            format.data_type = JXL_TYPE_UINT16;
            return;
        }
        if (encoded && encoding.white_point == JXL_WHITE_POINT_D65 &&
            encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
            (encoding.color_space == JXL_COLOR_SPACE_GRAY ||
             (encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.primaries == JXL_PRIMARIES_SRGB)))
            return;
        std::size_t size = 0;
        if (JxlDecoderGetICCProfileSize(decoder.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                JXL_DEC_SUCCESS &&
            size > 0 && size <= (16u << 20)) {
            profile.resize(size);
            if (JxlDecoderGetColorAsICCProfile(decoder.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA, profile.data(),
                                               size) != JXL_DEC_SUCCESS)
                profile.clear();
        }
    }

    // The bitmap the pixels make, with or without room for them.
    BitmapPtr Bitmap(bool pixels) const { return AllocateRgbBitmap(unsigned(width), unsigned(height), deep, alpha, pixels); }

    // The pixels, written where `at` points, `rowPitch` apart. libjxl writes its rows top-down in
    // red, green, blue into the same place (its own output path is the fast one), and they are
    // then turned over, and for 8 bits swapped to blue first, in one pass on every core. False
    // when the rows do not fit the pitch or the decode fails on the way.
    bool Place(std::uint8_t* at, std::size_t rowPitch) {
        JxlPixelFormat aligned = format;
        aligned.align = 4; // FreeImage's pitch
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(decoder.get(), &aligned, &size) != JXL_DEC_SUCCESS ||
            size != rowPitch * std::size_t(height) ||
            JxlDecoderSetImageOutBuffer(decoder.get(), &aligned, at, size) != JXL_DEC_SUCCESS ||
            JxlDecoderProcessInput(decoder.get()) != JXL_DEC_FULL_IMAGE) // the first frame is in
            return false;
        const std::size_t channels = format.num_channels, rowBytes = std::size_t(width) * channels * (deep ? 2 : 1);
        const auto swap = [&](std::uint8_t* row) {
            if (deep) // FreeImage's 16-bit pixels are red first too
                return;
            for (std::size_t i = 0; i < rowBytes; i += channels)
                std::swap(row[i], row[i + 2]);
        };
        RunInParts(0, std::size_t(height) / 2, std::size_t(width) * height >= (std::size_t(1) << 20),
                   [&](std::size_t from, std::size_t to) {
                       std::vector<std::uint8_t> spare(rowBytes);
                       for (std::size_t y = from; y < to; ++y) {
                           std::uint8_t* top = at + y * rowPitch;
                           std::uint8_t* bottom = at + (std::size_t(height) - 1 - y) * rowPitch;
                           std::memcpy(spare.data(), top, rowBytes);
                           std::memcpy(top, bottom, rowBytes);
                           std::memcpy(bottom, spare.data(), rowBytes);
                           swap(top);
                           swap(bottom);
                       }
                       return true;
                   });
        if (height % 2)
            swap(at + std::size_t(height / 2) * rowPitch);
        return true;
    }

    // The colours on a bitmap of these pixels (RGB, there or not yet), when they fit.
    void Colour(FIBITMAP* bitmap) const {
        AttachProfile(bitmap, profile);
        DropUnfitProfile(bitmap, ProfileSpace::Rgb);
    }
};

} // namespace

BitmapPtr DecodeJxl(std::FILE* f, Problem& problem) {
    Decode decode;
    if (!decode.Describe(f, problem))
        return nullptr;
    BitmapPtr bitmap = decode.Bitmap(true);
    if (!decode.Place(FreeImage_GetBits(bitmap.get()), FreeImage_GetPitch(bitmap.get()))) {
        problem.Fail(ProblemKind::Damaged, kDamaged);
        return nullptr;
    }
    if (decode.hdr) {
        ToneMapHdr(bitmap.get(), *decode.hdr, decode.primaries);
        const Primaries srgb = PrimariesOf(JxlColorEncoding{});
        if (std::memcmp(&decode.primaries, &srgb, sizeof srgb) != 0)
            decode.profile = ProfileOfPrimaries(decode.primaries);
    }
    decode.Colour(bitmap.get());
    return bitmap;
}

bool DecodeJxlForPlacing(std::FILE* f, BitmapPtr& header, std::function<bool(std::uint8_t*, std::size_t)>& place,
                         Problem& problem) {
    auto decode = std::make_shared<Decode>();
    if (!decode->Describe(f, problem))
        return false;
    if (decode->hdr)
        return true; // tone-mapped in a bitmap of its own
    header = decode->Bitmap(false);
    decode->Colour(header.get());
    place = [decode](std::uint8_t* pixels, std::size_t pitch) { return decode->Place(pixels, pitch); };
    return true;
}

bool ReadJxlMetadata(const std::uint8_t* data, std::size_t size, ContainerMetadata& metadata) {
    constexpr std::size_t kMaxBox = 16u << 20;
    DecoderPtr decoder(JxlDecoderCreate(nullptr));
    if (!decoder)
        return false;
    if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS)
        return false;
    JxlDecoderCloseInput(decoder.get());
    std::vector<std::uint8_t> box; // libjxl's buffer always ends where it ends
    std::string kind;              // of the box being read into `box`; empty when it is skipped
    // The box read: what libjxl has not filled of its buffer is cut off.
    const auto finish = [&] {
        if (kind.empty())
            return;
        const std::size_t left = JxlDecoderReleaseBoxBuffer(decoder.get());
        box.resize(box.size() - std::min(left, box.size()));
        if (kind == "Exif" && box.size() > 4 && metadata.exif.empty()) {
            const std::size_t offset = std::size_t(box[0]) << 24 | std::size_t(box[1]) << 16 |
                                       std::size_t(box[2]) << 8 | box[3];
            if (offset < box.size() - 4)
                metadata.exif.assign(box.begin() + long(4 + offset), box.end());
        } else if (kind == "xml " && metadata.xmp.empty()) {
            metadata.xmp.assign(box.begin(), box.end());
        }
        kind.clear();
    };
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BOX) {
            finish();
            JxlBoxType type{};
            if (JxlDecoderGetBoxType(decoder.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS)
                return false;
            const std::string name(type, 4);
            if (name == "Exif" || name == "xml ") {
                kind = name;
                box.assign(4096, 0);
                if (JxlDecoderSetBoxBuffer(decoder.get(), box.data(), box.size()) != JXL_DEC_SUCCESS)
                    return false;
            }
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            const std::size_t left = JxlDecoderReleaseBoxBuffer(decoder.get());
            const std::size_t used = box.size() - std::min(left, box.size());
            if (box.size() * 2 > kMaxBox) {
                kind.clear(); // too large to be metadata worth carrying
                return true;
            }
            box.resize(box.size() * 2);
            // The buffer always ends where `box` ends, so what is left of it tells what was used.
            if (JxlDecoderSetBoxBuffer(decoder.get(), box.data() + used, box.size() - used) != JXL_DEC_SUCCESS)
                return false;
        } else {
            finish();
            return status == JXL_DEC_SUCCESS;
        }
    }
}

} // namespace lumora
