#include "decoding/HeifDecoder.h"

#include "colour/BitmapProfile.h"
#include "colour/HighDynamicRange.h"
#include "colour/PngColour.h"
#include "decoding/MappedFile.h"
#include "imaging/Bitmaps.h"
#include "imaging/PhotoLimits.h"

#include <FreeImage.h>
#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <vector>

namespace lumora {
namespace {

struct ContextFree {
    void operator()(heif_context* c) const noexcept { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const noexcept { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const noexcept { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const noexcept { heif_decoding_options_free(o); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* n) const noexcept { heif_nclx_color_profile_free(n); }
};

constexpr const char* kDamaged = "The photo is damaged or incomplete.";

// libheif refuses a side equal to the limit it is given: one more admits the photo limit itself.
constexpr int kHeifSideLimit = int(kMaxPhotoSide) + 1;

bool Failed(const heif_error& error, Problem& problem) {
    // libheif's own limits (item counts, box sizes) are no shortage of memory: the file asks too much.
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return problem.Fail(ProblemKind::Damaged, kDamaged, error.message ? error.message : "");
    if (error.code == heif_error_Memory_allocation_error)
        return problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.",
                            error.message ? error.message : "");
    if (error.code == heif_error_Unsupported_filetype || error.code == heif_error_Unsupported_feature)
        return problem.Fail(ProblemKind::NotAPhoto, "Lumora cannot read this kind of HEIF or AVIF photo.",
                            error.message ? error.message : "");
    return problem.Fail(ProblemKind::Damaged, kDamaged, error.message ? error.message : "");
}

// The file read into memory, with its context and primary image: what both the size check and the
// decode start from.
struct Opened {
    std::unique_ptr<MappedFile> file;
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> primary;
};

// A context that refuses any image with a side past `sideLimit` before it allocates for it.
std::unique_ptr<heif_context, ContextFree> NewContext(int sideLimit) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context)
        throw std::bad_alloc();
    heif_context_set_maximum_image_size_limit(context.get(), sideLimit);
    return context;
}

// The read refused for one of libheif's limits. When the file reads without the size limit (only
// its boxes are parsed then, no pixels allocated) a side was past the photo limits: too large,
// with the primary image's claimed size when it is that one; otherwise a count or box size was.
bool FailedLimit(const MappedFile& file, const heif_error& error, Problem& problem) {
    const std::string words = error.message ? error.message : "";
    const auto unlimited = NewContext(INT_MAX);
    if (heif_context_read_from_memory_without_copy(unlimited.get(), file.Data(), file.Size(), nullptr).code !=
        heif_error_Ok)
        return problem.Fail(ProblemKind::Damaged, kDamaged, words);
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(unlimited.get(), &raw).code == heif_error_Ok) {
        const std::unique_ptr<heif_image_handle, HandleRelease> primary(raw);
        const auto width = std::uint64_t(std::max(0, heif_image_handle_get_width(raw)));
        const auto height = std::uint64_t(std::max(0, heif_image_handle_get_height(raw)));
        if (IsOversize(width, height))
            problem.width = width, problem.height = height;
    }
    return problem.Fail(ProblemKind::TooLarge, "The photo is too large.", words);
}

bool Open(std::FILE* f, Opened& opened, Problem& problem) {
    opened.file = std::make_unique<MappedFile>(f);
    if (opened.file->Size() == 0)
        return problem.Fail(ProblemKind::CannotOpen, "The file could not be read.");
    opened.context = NewContext(kHeifSideLimit);
    heif_error error = heif_context_read_from_memory_without_copy(opened.context.get(), opened.file->Data(),
                                                                  opened.file->Size(), nullptr);
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        return FailedLimit(*opened.file, error, problem);
    if (error.code != heif_error_Ok)
        return Failed(error, problem);
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(opened.context.get(), &handle);
    if (error.code != heif_error_Ok)
        return Failed(error, problem);
    opened.primary.reset(handle);
    return true;
}

// A value of `bits` significant bits as 16: the top bits repeated into the bottom ones, so that
// the largest value is 65535.
std::uint16_t To16(std::uint16_t value, int bits) {
    if (bits >= 16)
        return value;
    const unsigned v = std::min<unsigned>(value, (1u << bits) - 1);
    return std::uint16_t((v << (16 - bits)) | (v >> (2 * bits - 16 > 0 ? 2 * bits - 16 : 0)));
}

Primaries PrimariesOf(const heif_color_profile_nclx& nclx) {
    return Primaries{{nclx.color_primary_white_x, nclx.color_primary_white_y},
                     {nclx.color_primary_red_x, nclx.color_primary_red_y},
                     {nclx.color_primary_green_x, nclx.color_primary_green_y},
                     {nclx.color_primary_blue_x, nclx.color_primary_blue_y}};
}

// The nclx colours of an image without an ICC profile, if it has them.
std::unique_ptr<heif_color_profile_nclx, NclxFree> NclxOf(heif_image_handle* handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    heif_color_profile_nclx* raw = nullptr;
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC ||
        heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok)
        return nullptr;
    return std::unique_ptr<heif_color_profile_nclx, NclxFree>(raw);
}

// The image's colours: its ICC profile, or one made of its nclx primaries (none for sRGB's own).
void AttachColours(heif_image_handle* handle, FIBITMAP* bitmap) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size == 0 || size > (16u << 20))
            return;
        std::vector<std::uint8_t> profile(size);
        if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok)
            AttachProfile(bitmap, profile);
        return;
    }
    const auto nclx = NclxOf(handle);
    if (!nclx || nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
        nclx->color_primaries == heif_color_primaries_unspecified)
        return; // sRGB's primaries: drawn as any photo without a profile
    AttachProfile(bitmap, ProfileOfPrimaries(PrimariesOf(*nclx)));
}

} // namespace

bool PeekHeifSize(std::FILE* f, std::uint64_t& width, std::uint64_t& height, Problem& problem) {
    Opened opened;
    if (!Open(f, opened, problem))
        return false;
    width = std::uint64_t(std::max(0, heif_image_handle_get_width(opened.primary.get())));
    height = std::uint64_t(std::max(0, heif_image_handle_get_height(opened.primary.get())));
    return true;
}

namespace {

// The primary image as libheif decoded it: interleaved RGB(A), 8 bits or 16 (little-endian, of
// which `bits` count), top row first.
struct Decoded {
    Opened opened;
    std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx;
    std::unique_ptr<heif_image, ImageRelease> image;
    const std::uint8_t* plane = nullptr;
    int stride = 0, width = 0, height = 0, bits = 0;
    bool alpha = false, deep = false;
    std::optional<HdrTransfer> hdr;

    // The bitmap it makes, with or without room for the pixels.
    BitmapPtr Bitmap(bool pixels) const { return AllocateRgbBitmap(unsigned(width), unsigned(height), deep, alpha, pixels); }

    // The image's colours on `bitmap` (whose pixels, there or not yet, are RGB), when they fit.
    void Colour(FIBITMAP* bitmap) const {
        AttachColours(opened.primary.get(), bitmap);
        DropUnfitProfile(bitmap, ProfileSpace::Rgb);
    }

    // The rows as a FreeImage bitmap of Bitmap()'s kind holds them: bottom-up, `pitch` bytes apart,
    // blue first at 8 bits, red first at 16, scaled to the full 16 bits.
    void Place(std::uint8_t* pixels, std::size_t pitch) const {
        const int channels = alpha ? 4 : 3;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = plane + std::size_t(y) * std::size_t(stride);
            std::uint8_t* out = pixels + std::size_t(height - 1 - y) * pitch;
            if (deep) {
                auto* words = reinterpret_cast<WORD*>(out);
                for (int i = 0; i < width * channels; ++i)
                    words[i] = To16(std::uint16_t(in[2 * i] | (in[2 * i + 1] << 8)), bits);
            } else {
                for (int x = 0; x < width; ++x, in += channels, out += channels) {
                    out[FI_RGBA_RED] = in[0];
                    out[FI_RGBA_GREEN] = in[1];
                    out[FI_RGBA_BLUE] = in[2];
                    if (alpha)
                        out[FI_RGBA_ALPHA] = in[3];
                }
            }
        }
    }
};

// The container's HDR transfer, if it has one: its light is then brought within SDR white.
std::optional<HdrTransfer> TransferOf(const heif_color_profile_nclx* nclx) {
    if (nclx && nclx->transfer_characteristics == heif_transfer_characteristic_ITU_R_BT_2100_0_PQ)
        return HdrTransfer::Pq;
    if (nclx && nclx->transfer_characteristics == heif_transfer_characteristic_ITU_R_BT_2100_0_HLG)
        return HdrTransfer::Hlg;
    return std::nullopt;
}

// Opens the file and, unless `hdr` is false and the image is HDR, decodes it (`decoded.image`
// then set). False with the problem when the file cannot be read.
bool Decode(std::FILE* f, Decoded& decoded, bool hdr, Problem& problem) {
    if (!Open(f, decoded.opened, problem))
        return false;
    heif_image_handle* handle = decoded.opened.primary.get();
    decoded.alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    decoded.deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    decoded.nclx = NclxOf(handle);
    decoded.hdr = TransferOf(decoded.nclx.get());
    if (decoded.hdr && !hdr)
        return true;
    const heif_chroma chroma = decoded.deep
                                   ? (decoded.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                   : (decoded.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    options->ignore_transformations = 0; // the container's rotation and mirror make it upright
    heif_image* image = nullptr;
    const heif_error error = heif_decode_image(handle, &image, heif_colorspace_RGB, chroma, options.get());
    decoded.image.reset(image);
    if (error.code != heif_error_Ok || !decoded.image)
        return Failed(error, problem);
    decoded.plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &decoded.stride);
    decoded.width = heif_image_get_width(image, heif_channel_interleaved);
    decoded.height = heif_image_get_height(image, heif_channel_interleaved);
    decoded.bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    const int rowBytes = decoded.width * (decoded.alpha ? 4 : 3) * (decoded.deep ? 2 : 1);
    if (!decoded.plane || decoded.width <= 0 || decoded.height <= 0 ||
        IsOversize(std::uint64_t(decoded.width), std::uint64_t(decoded.height)) || decoded.stride < rowBytes ||
        (decoded.deep && (decoded.bits <= 8 || decoded.bits > 16)))
        return problem.Fail(ProblemKind::Damaged, kDamaged, "the decoded image has an unexpected layout");
    return true;
}

} // namespace

BitmapPtr DecodeHeif(std::FILE* f, Problem& problem) {
    Decoded decoded;
    if (!Decode(f, decoded, true, problem))
        return nullptr;
    BitmapPtr bitmap = decoded.Bitmap(true);
    decoded.Place(FreeImage_GetBits(bitmap.get()), FreeImage_GetPitch(bitmap.get()));
    if (decoded.hdr) {
        if (!decoded.deep)
            bitmap.reset(FreeImage_ConvertToType(bitmap.get(), decoded.alpha ? FIT_RGBA16 : FIT_RGB16));
        if (!bitmap)
            throw std::bad_alloc();
        ToneMapHdr(bitmap.get(), *decoded.hdr, PrimariesOf(*decoded.nclx));
    }
    decoded.Colour(bitmap.get());
    return bitmap;
}

bool DecodeHeifForPlacing(std::FILE* f, BitmapPtr& header, std::function<bool(std::uint8_t*, std::size_t)>& place,
                          Problem& problem) {
    auto decoded = std::make_shared<Decoded>();
    if (!Decode(f, *decoded, false, problem))
        return false;
    if (!decoded->image)
        return true; // HDR: tone-mapped in a bitmap of its own
    header = decoded->Bitmap(false);
    decoded->Colour(header.get());
    place = [decoded](std::uint8_t* pixels, std::size_t pitch) {
        decoded->Place(pixels, pitch);
        return true;
    };
    return true;
}

namespace {

constexpr std::size_t kMaxMetadataBytes = 16u << 20;

std::vector<std::uint8_t> MetadataBlock(heif_image_handle* handle, heif_item_id id) {
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::vector<std::uint8_t> block;
    if (size == 0 || size > kMaxMetadataBytes)
        return block;
    block.resize(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        block.clear();
    return block;
}

} // namespace

bool ReadHeifMetadata(const std::uint8_t* data, std::size_t size, ContainerMetadata& metadata) {
    const auto context = NewContext(kHeifSideLimit);
    heif_image_handle* raw = nullptr;
    if (heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image_handle, HandleRelease> handle(raw);
    heif_item_id ids[16];
    const int exifCount = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", ids, 16);
    for (int i = 0; i < exifCount && metadata.exif.empty(); ++i) {
        // A four-byte offset to the TIFF header comes first.
        const std::vector<std::uint8_t> block = MetadataBlock(handle.get(), ids[i]);
        if (block.size() < 4)
            continue;
        const std::size_t offset = std::size_t(block[0]) << 24 | std::size_t(block[1]) << 16 |
                                   std::size_t(block[2]) << 8 | block[3];
        if (offset < block.size() - 4)
            metadata.exif.assign(block.begin() + long(4 + offset), block.end());
    }
    const int mimeCount = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "mime", ids, 16);
    for (int i = 0; i < mimeCount && metadata.xmp.empty(); ++i) {
        const char* type = heif_image_handle_get_metadata_content_type(handle.get(), ids[i]);
        if (type && std::string(type) == "application/rdf+xml") {
            const std::vector<std::uint8_t> block = MetadataBlock(handle.get(), ids[i]);
            metadata.xmp.assign(block.begin(), block.end());
        }
    }
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t bytes = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (bytes > 0 && bytes <= kMaxMetadataBytes) {
            metadata.icc.resize(bytes);
            if (heif_image_handle_get_raw_color_profile(handle.get(), metadata.icc.data()).code != heif_error_Ok)
                metadata.icc.clear();
        }
    }
    return true;
}

} // namespace lumora
