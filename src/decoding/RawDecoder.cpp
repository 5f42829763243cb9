/*
 * Reads camera raw files through LibRaw, for the header alone, the full photo or the embedded
 * preview. All three begin with Opened, which holds the file's bytes and the LibRaw object, and
 * Open, which checks the header before any pixels are unpacked. The full decode then unpacks,
 * processes and copies LibRaw's rows into a bitmap; the preview takes the thumbnail instead,
 * judges whether it is worth showing and turns it upright itself. LibRaw's error codes pass
 * through Failed into the caller's Problem.
 */
#include "decoding/RawDecoder.h"

#include "core/Turn.h"
#include "decoding/MappedFile.h"
#include "imaging/PhotoLimits.h"
#include "imaging/PhotoMetadata.h"

#include "decoding/LibRaw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace lumora {
namespace {

constexpr const char* kDamaged = "The photo is damaged or incomplete.";

// Sorts a LibRaw code into a kind of problem and keeps LibRaw's own words as the detail. Codes
// other than the two named here count as damage.
bool Failed(int code, Problem& problem) {
    const std::string words = libraw_strerror(code);
    if (code == LIBRAW_UNSUFFICIENT_MEMORY)
        return problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.", words);
    if (code == LIBRAW_FILE_UNSUPPORTED)
        return problem.Fail(ProblemKind::NotAPhoto, "Lumora cannot read this kind of camera raw file.", words);
    return problem.Fail(ProblemKind::Damaged, kDamaged, words);
}

// LibRaw's own sizes live in its object, which is too large for the stack.
struct Opened {
    // Declared before `raw` so that it is destroyed after it: open_buffer does not copy the bytes,
    // and LibRaw goes on reading them while it unpacks.
    MappedFile file; // LibRaw's buffer stream takes non-const bytes but only reads them
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>();
    explicit Opened(std::FILE* f) : file(f) {}
};

// A raw, as opposed to any TIFF LibRaw's guesswork would take for one: a DNG, or a file that names
// the camera it came from.
bool IsRaw(const LibRaw& raw) {
    const libraw_data_t& d = raw.imgdata;
    // The size test also keeps zero out of the division by the photo's height in DecodeRawPreview.
    return (d.idata.dng_version != 0 || d.idata.make[0] != '\0') && d.sizes.width > 0 && d.sizes.height > 0;
}

// Either size past the limits: the photo's, or the stored mosaic's, which LibRaw allocates.
bool IsOversizeRaw(const LibRaw& raw) {
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    return IsOversize(s.width, s.height) || IsOversize(s.raw_width, s.raw_height);
}

// The order of the checks matters to PeekRaw: TooLarge comes last, so that answer means the header
// was read and the file is a raw, and its sizes can still be reported.
bool Open(Opened& opened, Problem& problem) {
    if (opened.file.Size() == 0)
        return problem.Fail(ProblemKind::CannotOpen, "The file could not be read.");
    if (const int code = opened.raw->open_buffer(const_cast<std::uint8_t*>(opened.file.Data()), opened.file.Size()); code != LIBRAW_SUCCESS)
        return Failed(code, problem);
    if (!IsRaw(*opened.raw))
        return problem.Fail(ProblemKind::NotAPhoto, "The file is not a camera raw file.");
    if (IsOversizeRaw(*opened.raw))
        return problem.Fail(ProblemKind::TooLarge, "The photo is too large.");
    return true;
}

// The raw's orientation flag as the turn that makes its pixels upright.
Turn TurnOfFlip(int flip) {
    // LibRaw's flag is three bits: 1 mirrors left to right, 2 top to bottom, 4 swaps the axes. The
    // index is the flag and the entry the Exif number: 3 (both mirrors) gives 3, a half turn; 6
    // gives 6, a quarter turn clockwise.
    static constexpr unsigned kExifOfFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return FromExifOrientation(kExifOfFlip[flip & 7]);
}

// Takes the bitmap over and gives back the upright one. The mirrors work in place and need a
// bitmap that is not null; the quarter and half turns make a new one, and the result is null when
// that fails.
BitmapPtr Turned(BitmapPtr bitmap, Turn turn) {
    const auto rotate = [](BitmapPtr from, double degrees) { // anticlockwise
        return BitmapPtr(from ? FreeImage_Rotate(from.get(), degrees) : nullptr);
    };
    switch (turn) {
    case Turn::None:
        return bitmap;
    case Turn::Right:
        return rotate(std::move(bitmap), -90);
    case Turn::Half:
        return rotate(std::move(bitmap), 180);
    case Turn::Left:
        return rotate(std::move(bitmap), 90);
    case Turn::Flop:
        FreeImage_FlipHorizontal(bitmap.get());
        return bitmap;
    case Turn::Flip:
        FreeImage_FlipVertical(bitmap.get());
        return bitmap;
    case Turn::Transpose:
    case Turn::Transverse:
        // A quarter turn followed by a mirror swaps the axes. For Transpose, the clockwise turn
        // takes (x, y) to (h-1-y, x), and the mirror then takes that to (y, x).
        bitmap = rotate(std::move(bitmap), turn == Turn::Transpose ? -90 : 90);
        if (bitmap)
            FreeImage_FlipHorizontal(bitmap.get());
        return bitmap;
    }
    return bitmap;
}

// What dcraw_make_mem_image and dcraw_make_mem_thumb return is LibRaw's own allocation and must go
// back through dcraw_clear_mem, not delete.
struct ProcessedFree {
    void operator()(libraw_processed_image_t* image) const noexcept { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedPtr = std::unique_ptr<libraw_processed_image_t, ProcessedFree>;

// LibRaw's top-down RGB rows (8 or 16 bits a channel) as a bitmap: 24-bit, or RGB16.
BitmapPtr BitmapOfRows(const libraw_processed_image_t& image) {
    const unsigned w = image.width, h = image.height;
    const unsigned channels = image.colors, bytes = image.bits / 8u;
    // The product is taken in 64 bits, as it can pass 32. A 6000 x 4000 RGB image at 16 bits needs
    // 144,000,000 bytes, and a smaller data_size is refused here, before the loop could read past
    // the end. Null means unusable rows; a lack of memory is thrown instead.
    if (w == 0 || h == 0 || (channels != 1 && channels != 3) || (bytes != 1 && bytes != 2) ||
        std::uint64_t(w) * h * channels * bytes > image.data_size || IsOversize(w, h))
        return nullptr;
    BitmapPtr bitmap(bytes == 2 ? FreeImage_AllocateT(FIT_RGB16, int(w), int(h))
                                : FreeImage_Allocate(int(w), int(h), 24));
    if (!bitmap)
        throw std::bad_alloc();
    for (unsigned y = 0; y < h; ++y) {
        const unsigned char* from = image.data + std::size_t(y) * w * channels * bytes;
        // FreeImage keeps the bottom row first, so LibRaw's row 0 goes to scan line h-1.
        BYTE* row = FreeImage_GetScanLine(bitmap.get(), int(h - 1 - y));
        for (unsigned x = 0; x < w; ++x, from += channels * bytes) {
            // With a single channel both offsets are 0, so the grey value is copied into red,
            // green and blue.
            const unsigned g = channels == 3 ? 1 : 0, b = channels == 3 ? 2 : 0;
            if (bytes == 2) {
                // The samples are copied with memcpy because the source is a plain byte array,
                // with nothing said of its alignment for 16-bit reads.
                auto* p = reinterpret_cast<FIRGB16*>(row) + x;
                std::memcpy(&p->red, from, 2);
                std::memcpy(&p->green, from + 2 * g, 2);
                std::memcpy(&p->blue, from + 2 * b, 2);
            } else {
                row[x * 3 + FI_RGBA_RED] = from[0];
                row[x * 3 + FI_RGBA_GREEN] = from[g];
                row[x * 3 + FI_RGBA_BLUE] = from[b];
            }
        }
    }
    return bitmap;
}

} // namespace

bool PeekRaw(std::FILE* f, RawHeader& header) {
    Opened opened(f);
    Problem why;
    // An oversize raw still counts as found: its sizes are filled in and `oversize` is set, which
    // leaves the refusal to the caller.
    if (!Open(opened, why) && why.kind != ProblemKind::TooLarge)
        return false;
    const libraw_data_t& d = opened.raw->imgdata;
    header.oversize = IsOversizeRaw(*opened.raw);
    // Bit 4 of the flag swaps the axes: a 6000 x 4000 raw with flag 6 is reported as 4000 x 6000,
    // while the stored sizes stay 6000 x 4000.
    const bool sideways = d.sizes.flip & 4;
    header.width = sideways ? d.sizes.height : d.sizes.width;
    header.height = sideways ? d.sizes.width : d.sizes.height;
    header.storedWidth = d.sizes.width;
    header.storedHeight = d.sizes.height;
    header.dng = d.idata.dng_version != 0;
    return true;
}

BitmapPtr DecodeRaw(std::FILE* f, Problem& problem) {
    Opened opened(f);
    if (!Open(opened, problem))
        return nullptr;
    LibRaw& raw = *opened.raw;
    libraw_output_params_t& params = raw.imgdata.params;
    // These settings are read by dcraw_process, so they must be in place before it runs. The 16
    // bits are what makes BitmapOfRows choose an RGB16 bitmap.
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB
    params.output_bps = 16;
    // The sRGB curve, since the pixels are said to be sRGB; LibRaw's default is BT.709's.
    params.gamm[0] = 1 / 2.4;
    params.gamm[1] = 12.92;
    if (const int code = raw.unpack(); code != LIBRAW_SUCCESS) {
        Failed(code, problem);
        return nullptr;
    }
    if (const int code = raw.dcraw_process(); code != LIBRAW_SUCCESS) {
        Failed(code, problem);
        return nullptr;
    }
    int code = LIBRAW_SUCCESS;
    ProcessedPtr image(raw.dcraw_make_mem_image(&code)); // upright: the flag is applied
    if (!image) {
        Failed(code, problem);
        return nullptr;
    }
    // Copied out now because recycle resets imgdata. strnlen stops at the array's end should the
    // name fill it without a terminator.
    const std::string make(raw.imgdata.idata.make, strnlen(raw.imgdata.idata.make, sizeof raw.imgdata.idata.make));
    const std::string model(raw.imgdata.idata.model, strnlen(raw.imgdata.idata.model, sizeof raw.imgdata.idata.model));
    raw.recycle(); // its working buffers go before the bitmap is made
    BitmapPtr bitmap = BitmapOfRows(*image);
    if (!bitmap) {
        problem.Fail(ProblemKind::Damaged, kDamaged, "LibRaw made no usable image.");
        return nullptr;
    }
    SetExifText(bitmap.get(), "Make", make);
    SetExifText(bitmap.get(), "Model", model);
    return bitmap;
}

BitmapPtr DecodeRawPreview(std::FILE* f, unsigned size, Problem& problem) {
    Opened opened(f);
    if (!Open(opened, problem))
        return nullptr;
    LibRaw& raw = *opened.raw;
    const libraw_image_sizes_t sizes = raw.imgdata.sizes;
    if (const int code = raw.unpack_thumb(); code != LIBRAW_SUCCESS) {
        Failed(code, problem);
        return nullptr;
    }
    int code = LIBRAW_SUCCESS;
    ProcessedPtr thumb(raw.dcraw_make_mem_thumb(&code));
    if (!thumb) {
        Failed(code, problem);
        return nullptr;
    }
    BitmapPtr bitmap;
    if (thumb->type == LIBRAW_IMAGE_JPEG) {
        FIMEMORY* memory = FreeImage_OpenMemory(thumb->data, thumb->data_size);
        if (memory) {
            // The JPEG loader takes the wanted size from the upper 16 bits of its flags. The cap
            // keeps the shifted value within a signed int: 16000 << 16 is 1,048,576,000, whereas
            // 32768 << 16 would reach the sign bit. The low bits stay zero, so the loader applies
            // no Exif rotation and the turn below is the only one.
            const int scale = int(std::min(size, 16000u) << 16);
            bitmap.reset(FreeImage_LoadFromMemory(FIF_JPEG, memory, scale));
            FreeImage_CloseMemory(memory);
        }
    } else if (thumb->type == LIBRAW_IMAGE_BITMAP) {
        bitmap = BitmapOfRows(*thumb);
        // A 16-bit thumbnail comes back as RGB16 and is brought down to 24 bits, the one depth
        // accepted below; a grey JPEG, loaded at 8 bits, is refused there.
        if (bitmap && FreeImage_GetImageType(bitmap.get()) != FIT_BITMAP)
            bitmap.reset(FreeImage_ConvertTo24Bits(bitmap.get()));
    }
    if (!bitmap || FreeImage_GetBPP(bitmap.get()) != 24) {
        problem.Fail(ProblemKind::Damaged, "The camera's preview could not be read.");
        return nullptr;
    }
    // Worth showing: of the photo's proportions (as stored, before the flag), and not tiny.
    const double w = FreeImage_GetWidth(bitmap.get()), h = FreeImage_GetHeight(bitmap.get());
    // For a 6000 x 4000 photo the shape is 1.5. A 160 x 120 thumbnail has 1.33, about 11% off, and
    // is refused.
    const double shape = w / h, photoShape = double(sizes.width) / sizes.height;
    // `wanted` is capped at the photo's longer side, so a small photo is not held to a size it
    // never had. With `size` 2048 and a large photo, the preview needs at least 512 pixels on its
    // longer side.
    const double longer = std::max(w, h), wanted = std::min<double>(size, std::max(sizes.width, sizes.height));
    if (std::abs(shape / photoShape - 1) > 0.05 || longer * 4 < wanted) {
        problem.Fail(ProblemKind::CannotOpen, "The camera's preview is too small to show.");
        return nullptr;
    }
    // Turned only after the comparison, which needs both shapes as stored.
    bitmap = Turned(std::move(bitmap), TurnOfFlip(sizes.flip));
    if (!bitmap)
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.");
    return bitmap;
}

} // namespace lumora
