#include "protocol/BitmapMessage.h"

#include "imaging/PhotoLimits.h"
#include "imaging/PixelMemory.h"
#include "protocol/BandedBitmapWriter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace lumora::wire {
namespace {

constexpr std::uint32_t kBitmapMagic = 0x4C554D42; // "LUMB"

constexpr int kModels[] = {FIMD_COMMENTS,       FIMD_EXIF_MAIN,    FIMD_EXIF_EXIF, FIMD_EXIF_GPS,
                           FIMD_EXIF_MAKERNOTE, FIMD_EXIF_INTEROP, FIMD_IPTC,      FIMD_XMP,
                           FIMD_GEOTIFF,        FIMD_ANIMATION,    FIMD_CUSTOM,    FIMD_EXIF_RAW};

void PutMetadata(Writer& w, FIBITMAP* bitmap) {
    std::vector<std::pair<int, FITAG*>> tags;
    for (int model : kModels) {
        // FreeImage hands out a search, and a stale tag, for a model emptied by its loader.
        const unsigned count = FreeImage_GetMetadataCount(FREE_IMAGE_MDMODEL(model), bitmap);
        FITAG* tag = nullptr;
        FIMETADATA* found =
            count ? FreeImage_FindFirstMetadata(FREE_IMAGE_MDMODEL(model), bitmap, &tag) : nullptr;
        if (!found)
            continue;
        for (unsigned i = 0; i < count && tag; ++i) {
            tags.emplace_back(model, tag);
            if (!FreeImage_FindNextMetadata(found, &tag))
                break;
        }
        FreeImage_FindCloseMetadata(found);
    }
    w.Put(std::uint32_t(tags.size()));
    for (const auto& [model, tag] : tags) {
        w.Put(std::int32_t(model));
        w.PutText(FreeImage_GetTagKey(tag));
        w.PutText(FreeImage_GetTagDescription(tag));
        w.Put(std::uint32_t(FreeImage_GetTagID(tag)));
        w.Put(std::uint32_t(FreeImage_GetTagType(tag)));
        w.Put(std::uint32_t(FreeImage_GetTagCount(tag)));
        const void* value = FreeImage_GetTagValue(tag);
        w.PutBytes(value, value ? FreeImage_GetTagLength(tag) : 0);
    }
}

bool GetMetadata(Reader& r, FIBITMAP* bitmap) {
    const std::uint32_t count = r.Get<std::uint32_t>();
    for (std::uint32_t i = 0; i < count && !r.Bad(); ++i) {
        const std::int32_t model = r.Get<std::int32_t>();
        const std::string key = r.GetText();
        const std::string description = r.GetText();
        const std::uint32_t id = r.Get<std::uint32_t>();
        const std::uint32_t type = r.Get<std::uint32_t>();
        const std::uint32_t n = r.Get<std::uint32_t>();
        std::size_t length = 0;
        const std::uint8_t* value = r.GetBytes(length, kMaxDescription);
        if (r.Bad() || model < FIMD_COMMENTS || model > FIMD_EXIF_RAW || type > FIDT_IFD8 || key.empty())
            return false;
        // FreeImage's writers take comments and XMP as C strings: unless FreeImage ends the text
        // itself (ASCII tags), it must end in NUL, or a save would read past it into the heap.
        if ((model == FIMD_COMMENTS || model == FIMD_XMP) && type != FIDT_ASCII &&
            (!value || length == 0 || value[length - 1] != 0))
            return false;
        FITAG* tag = FreeImage_CreateTag();
        if (!tag)
            throw std::bad_alloc();
        FreeImage_SetTagKey(tag, key.c_str());
        FreeImage_SetTagDescription(tag, description.c_str());
        FreeImage_SetTagID(tag, WORD(id));
        FreeImage_SetTagType(tag, FREE_IMAGE_MDTYPE(type));
        FreeImage_SetTagCount(tag, n);
        FreeImage_SetTagLength(tag, DWORD(length));
        // A tag FreeImage itself would refuse (its count disagrees with its length) is left out.
        if (value && FreeImage_SetTagValue(tag, value))
            FreeImage_SetMetadata(FREE_IMAGE_MDMODEL(model), bitmap, key.c_str(), tag);
        FreeImage_DeleteTag(tag);
    }
    return !r.Bad();
}

void PutBitmapDescription(Writer& w, FIBITMAP* bitmap, bool withThumbnail) {
    w.Put(std::uint32_t(FreeImage_GetImageType(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetWidth(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetHeight(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetBPP(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetPitch(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetRedMask(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetGreenMask(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetBlueMask(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetDotsPerMeterX(bitmap)));
    w.Put(std::uint32_t(FreeImage_GetDotsPerMeterY(bitmap)));
    const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    w.PutBytes(palette, palette ? FreeImage_GetColorsUsed(bitmap) * sizeof(RGBQUAD) : 0);
    w.Put(std::uint32_t(FreeImage_IsTransparent(bitmap)));
    w.PutBytes(FreeImage_GetTransparencyTable(bitmap), FreeImage_GetTransparencyCount(bitmap));
    RGBQUAD background{};
    w.Put(std::uint32_t(FreeImage_GetBackgroundColor(bitmap, &background)));
    w.Put(background);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    w.Put(std::uint32_t(icc ? icc->flags : 0));
    w.PutBytes(icc ? icc->data : nullptr, icc && icc->data ? std::size_t(icc->size) : 0);
    PutMetadata(w, bitmap);
    FIBITMAP* thumbnail = withThumbnail ? FreeImage_GetThumbnail(bitmap) : nullptr;
    w.Put(std::uint32_t(thumbnail != nullptr));
    if (thumbnail) {
        // Small: its pixels travel inside the description.
        PutBitmapDescription(w, thumbnail, false);
        w.PutBytes(FreeImage_GetBits(thumbnail),
                   std::size_t(FreeImage_GetPitch(thumbnail)) * FreeImage_GetHeight(thumbnail));
    }
}

// Each pixel type has the one depth FreeImage gives it (standard bitmaps have several): a type
// declared shallower than its pixels would make rows longer than the pitch the program allocates.
// The number is checked before it becomes a type: a value outside the enumeration is no type.
bool IsKnownLayout(std::uint32_t type, unsigned bpp) {
    switch (type) {
    case FIT_BITMAP:
        return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    case FIT_UINT16:
    case FIT_INT16:
        return bpp == 16;
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_FLOAT:
        return bpp == 32;
    case FIT_DOUBLE:
        return bpp == 64;
    case FIT_COMPLEX:
        return bpp == 128;
    case FIT_RGB16:
        return bpp == 48;
    case FIT_RGBA16:
        return bpp == 64;
    case FIT_RGBF:
        return bpp == 96;
    case FIT_RGBAF:
        return bpp == 128;
    default:
        return false;
    }
}

// Where a bitmap's pixels come from: its own memory (filled by the caller), or a mapping of the
// memory file at a page-aligned offset, taken over without a copy.
struct PixelSource {
    int fd = -1;
    Deadline deadline;
    std::uint64_t offset = 0, fileBytes = 0;
    std::uint64_t inline_ = 0; // without a file: the bytes of description left for the pixels
};

// The pitch FreeImage gives a bitmap of this width and depth: rows padded to 32 bits.
std::uint64_t PitchOf(std::uint32_t width, std::uint32_t bpp) {
    return (std::uint64_t(width) * bpp + 31) / 32 * 4;
}

BitmapPtr MakeBitmap(FREE_IMAGE_TYPE type, std::uint32_t width, std::uint32_t height, std::uint32_t bpp,
                     std::uint32_t pitch, const std::uint32_t (&masks)[3], const PixelSource& source,
                     Problem& problem) {
    if (pitch != PitchOf(width, bpp)) {
        Malformed(problem);
        return nullptr;
    }
    const std::uint64_t bytes = std::uint64_t(pitch) * height;
    if (source.fd < 0) {
        // Pixels that travel in the description: they must be there before memory is taken.
        if (bytes > source.inline_) {
            Malformed(problem);
            return nullptr;
        }
        BitmapPtr bitmap(
            FreeImage_AllocateT(type, int(width), int(height), int(bpp), masks[0], masks[1], masks[2]));
        if (!bitmap)
            problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.");
        else if (FreeImage_GetPitch(bitmap.get()) != pitch) {
            bitmap.reset();
            Malformed(problem);
        }
        return bitmap;
    }
    if (source.offset + bytes > source.fileBytes) {
        Malformed(problem);
        return nullptr;
    }
    // Copied into huge pages: a 24 MP bitmap then takes 36 page faults, where a mapping of the
    // memory file (whose pages are small) takes 17 600. Where a fault is dear (a virtual machine
    // that shadows page tables) the copy costs a seventh of the mapping; elsewhere about the same.
    void* pixels = AllocatePixelMemory(bytes);
    Copied copied = Copied::Failed;
    if (pixels) {
        const Prefault ahead(pixels, bytes, true);
        copied = ReadPixels(source.fd, pixels, bytes, source.offset, source.deadline);
    } else {
        // No room for a copy: a private writable mapping of the sealed memory file, populated
        // at once, so the reader can no longer change what is mapped.
        pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_POPULATE, source.fd,
                      off_t(source.offset));
        if (pixels == MAP_FAILED)
            pixels = nullptr;
        else
            copied = Copied::All;
    }
    if (copied != Copied::All) {
        FreePixelMemory(pixels, bytes);
        NotCopied(copied, problem, "There is not enough memory for a photo of this size.");
        return nullptr;
    }
    BitmapPtr bitmap(FreeImage_ConvertFromRawBitsEx(FALSE, static_cast<BYTE*>(pixels), type, int(width),
                                                    int(height), int(pitch), bpp, masks[0], masks[1],
                                                    masks[2]));
    if (!bitmap || FreeImage_GetBits(bitmap.get()) != pixels) {
        bitmap.reset();
        FreePixelMemory(pixels, bytes);
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.");
        return nullptr;
    }
    AttachPixelMapping(bitmap.get(), pixels, bytes);
    return bitmap;
}

// A bitmap shaped as described, with everything but its pixels (or with them, when mapped).
BitmapPtr GetBitmapDescription(Reader& r, Problem& problem, bool withThumbnail, const PixelSource& source) {
    const std::uint32_t typeNumber = r.Get<std::uint32_t>();
    const std::uint32_t width = r.Get<std::uint32_t>(), height = r.Get<std::uint32_t>();
    const std::uint32_t bpp = r.Get<std::uint32_t>(), pitch = r.Get<std::uint32_t>();
    const std::uint32_t masks[3] = {r.Get<std::uint32_t>(), r.Get<std::uint32_t>(), r.Get<std::uint32_t>()};
    const std::uint32_t dpmX = r.Get<std::uint32_t>(), dpmY = r.Get<std::uint32_t>();
    if (r.Bad() || width == 0 || height == 0 || IsOversize(width, height) || !IsKnownLayout(typeNumber, bpp)) {
        Malformed(problem);
        return nullptr;
    }
    const auto type = FREE_IMAGE_TYPE(typeNumber);
    BitmapPtr bitmap = MakeBitmap(type, width, height, bpp, pitch, masks, source, problem);
    if (!bitmap)
        return nullptr;
    FreeImage_SetDotsPerMeterX(bitmap.get(), dpmX);
    FreeImage_SetDotsPerMeterY(bitmap.get(), dpmY);
    std::size_t paletteBytes = 0;
    const std::uint8_t* palette = r.GetBytes(paletteBytes, 256 * sizeof(RGBQUAD));
    RGBQUAD* own = FreeImage_GetPalette(bitmap.get());
    if (palette && own && paletteBytes == FreeImage_GetColorsUsed(bitmap.get()) * sizeof(RGBQUAD))
        std::memcpy(own, palette, paletteBytes);
    else if (paletteBytes != 0)
        r.MarkBad(); // a palette the layout has no room for
    const bool transparent = r.Get<std::uint32_t>() != 0;
    std::size_t tableBytes = 0;
    const std::uint8_t* table = r.GetBytes(tableBytes, 256);
    if (table && tableBytes)
        FreeImage_SetTransparencyTable(bitmap.get(), const_cast<BYTE*>(table), int(tableBytes));
    FreeImage_SetTransparent(bitmap.get(), transparent);
    const bool hasBackground = r.Get<std::uint32_t>() != 0;
    RGBQUAD background = r.Get<RGBQUAD>();
    if (hasBackground)
        FreeImage_SetBackgroundColor(bitmap.get(), &background);
    const std::uint32_t iccFlags = r.Get<std::uint32_t>();
    std::size_t iccBytes = 0;
    const std::uint8_t* icc = r.GetBytes(iccBytes, kMaxDescription);
    if (icc && iccBytes) {
        if (FIICCPROFILE* profile =
                FreeImage_CreateICCProfile(bitmap.get(), const_cast<std::uint8_t*>(icc), long(iccBytes)))
            profile->flags = WORD(iccFlags);
    }
    if (!GetMetadata(r, bitmap.get())) {
        Malformed(problem);
        return nullptr;
    }
    if (r.Get<std::uint32_t>() != 0) {
        PixelSource inside;
        inside.inline_ = r.Remaining();
        BitmapPtr thumbnail = withThumbnail ? GetBitmapDescription(r, problem, false, inside) : nullptr;
        std::size_t bytes = 0;
        const std::uint8_t* pixels = r.GetBytes(bytes, kMaxDescription);
        if (!thumbnail || !pixels ||
            bytes !=
                std::size_t(FreeImage_GetPitch(thumbnail.get())) * FreeImage_GetHeight(thumbnail.get())) {
            Malformed(problem);
            return nullptr;
        }
        std::memcpy(FreeImage_GetBits(thumbnail.get()), pixels, bytes);
        FreeImage_SetThumbnail(bitmap.get(), thumbnail.get());
    }
    if (r.Bad()) {
        Malformed(problem);
        return nullptr;
    }
    return bitmap;
}

} // namespace

int WriteBitmap(FIBITMAP* bitmap, Problem& problem) {
    Writer w;
    PutBitmapDescription(w, bitmap, true);
    const std::uint64_t bytes = std::uint64_t(FreeImage_GetPitch(bitmap)) * FreeImage_GetHeight(bitmap);
    return WriteMemoryFile(
        kBitmapMagic, w, bytes,
        [&](int fd, std::uint64_t offset) { return WriteAll(fd, FreeImage_GetBits(bitmap), bytes, offset); },
        problem);
}

namespace {

// A bitmap described without its pixels, written into a memory file whose pixel part
// `fill(file, offset, decoded)` writes, saying through `decoded` whether the decode itself went
// through. -1 when it fails, with `problem` set only when memory ran out (a failed decode leaves
// it as it was, for the caller to find).
template <typename Fill>
int WriteDecodedBitmap(FIBITMAP* header, Fill fill, Problem& problem) {
    Writer w;
    PutBitmapDescription(w, header, true);
    const std::uint64_t bytes = std::uint64_t(FreeImage_GetPitch(header)) * FreeImage_GetHeight(header);
    bool decoded = false;
    Problem memory;
    const int fd = WriteMemoryFile(
        kBitmapMagic, w, bytes, [&](int file, std::uint64_t offset) { return fill(file, offset, decoded); },
        memory);
    if (fd < 0 && decoded)
        problem = memory;
    return fd;
}

} // namespace

int WriteBitmapDecodedInPlace(FIBITMAP* header, const std::function<bool(std::uint8_t*, std::size_t)>& decode,
                              bool hugePages, Problem& problem) {
    const std::size_t pitch = FreeImage_GetPitch(header);
    const std::uint64_t bytes = std::uint64_t(pitch) * FreeImage_GetHeight(header);
    return WriteDecodedBitmap(
        header,
        [&](int file, std::uint64_t offset, bool& decoded) {
            if (void* pixels = hugePages ? AllocatePixelMemory(bytes) : nullptr) {
                {
                    const Prefault ahead(pixels, bytes, false);
                    decoded = decode(static_cast<std::uint8_t*>(pixels), pitch);
                }
                const bool written = decoded && WriteAll(file, pixels, bytes, offset);
                FreePixelMemory(pixels, bytes);
                return written;
            }
            // The pixel part starts on a page: it maps on its own.
            void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file, off_t(offset));
            if (pixels == MAP_FAILED)
                return false;
            decoded = decode(static_cast<std::uint8_t*>(pixels), pitch);
            munmap(pixels, bytes);
            return decoded;
        },
        problem);
}

int WriteBitmapDecodedInBands(FIBITMAP* header, const std::function<bool(unsigned, RowBands&)>& decode,
                              Problem& problem) {
    const std::size_t pitch = FreeImage_GetPitch(header);
    const unsigned height = FreeImage_GetHeight(header);
    // About half a megabyte a band: two of them stay in the processor's cache.
    const unsigned band = unsigned(std::clamp<std::size_t>((std::size_t(1) << 19) / std::max<std::size_t>(pitch, 1), 8, 256));
    return WriteDecodedBitmap(
        header,
        [&](int file, std::uint64_t offset, bool& decoded) {
            try {
                BandWriter writer(file, offset, pitch, height, band);
                decoded = decode(band, writer);
                return writer.Finish() && decoded;
            } catch (...) {
                return false; // no memory or no thread: decoded the usual way
            }
        },
        problem);
}

BitmapPtr ReadBitmap(int fd, Problem& problem, Deadline deadline) {
    std::vector<std::uint8_t> description;
    std::uint64_t offset = 0, fileBytes = 0;
    if (!OpenMemoryFile(fd, kBitmapMagic, description, offset, fileBytes)) {
        Malformed(problem);
        return nullptr;
    }
    Reader r(description.data(), description.size());
    PixelSource source;
    source.fd = fd;
    source.deadline = deadline;
    source.offset = offset;
    source.fileBytes = fileBytes;
    return GetBitmapDescription(r, problem, true, source);
}

} // namespace lumora::wire
