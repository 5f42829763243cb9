#include "reading/WireFormat.h"

#include "core/FileDescriptor.h"
#include "imaging/PhotoLimits.h"
#include "imaging/PixelMemory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumora::wire {
namespace {

constexpr std::uint32_t kBitmapMagic = 0x4C554D42; // "LUMB"
constexpr std::uint32_t kImageMagic = 0x4C554D49;  // "LUMI"
constexpr std::uint32_t kBytesMagic = 0x4C554D46;  // "LUMF"
constexpr std::uint64_t kPixelAlignment = 4096;
constexpr std::uint64_t kMaxDescription = 64u << 20; // metadata, profile and thumbnail
constexpr std::size_t kMaxText = 1u << 20;
constexpr unsigned kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// The description is built in memory, then written in front of the pixels.
class Writer {
public:
    template <typename T>
    void Put(const T& value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    void PutBytes(const void* data, std::size_t size) {
        Put(std::uint64_t(size));
        const auto* p = static_cast<const std::uint8_t*>(data);
        if (size)
            bytes.insert(bytes.end(), p, p + size);
    }
    void PutText(const char* text) { PutBytes(text ? text : "", text ? std::strlen(text) : 0); }
    std::vector<std::uint8_t> bytes;
};

// Reads what Writer wrote, never past the end; any overrun marks the whole answer bad.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    template <typename T>
    T Get() {
        T value{};
        if (m_at + sizeof(T) > m_size) {
            m_bad = true;
            return value;
        }
        std::memcpy(&value, m_data + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    // A byte run, returned as a view into the description.
    const std::uint8_t* GetBytes(std::size_t& size, std::size_t limit) {
        const std::uint64_t n = Get<std::uint64_t>();
        if (m_bad || n > limit || n > m_size - m_at) {
            m_bad = true;
            size = 0;
            return nullptr;
        }
        size = std::size_t(n);
        const std::uint8_t* p = m_data + m_at;
        m_at += size;
        return p;
    }
    std::string GetText() {
        std::size_t n = 0;
        const std::uint8_t* p = GetBytes(n, kMaxText);
        return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }
    bool Bad() const { return m_bad; }
    void MarkBad() { m_bad = true; }
    // Bytes of the description not read yet: nothing described inside it can be larger.
    std::size_t Remaining() const { return m_bad ? 0 : m_size - m_at; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_bad = false;
};

bool WriteAll(int fd, const void* data, std::uint64_t size, std::uint64_t offset) {
    return lumora::WriteAll(fd, data, size, offset) == 0;
}

bool ReadAll(int fd, void* data, std::uint64_t size, std::uint64_t offset) {
    return lumora::ReadAll(fd, data, size, offset) == 0;
}

// The pixels, in parts, for as long as the read may still take and is still wanted. A part is
// small enough that a deadline or a cancel is overrun by milliseconds at most.
enum class Copied { All, Failed, TooLate, Cancelled };
Copied ReadPixels(int fd, void* data, std::uint64_t size, std::uint64_t offset, const Deadline& deadline) {
    constexpr std::uint64_t kPart = 16u << 20;
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (std::uint64_t done = 0; done < size; done += kPart) {
        if (deadline.Cancelled())
            return Copied::Cancelled;
        if (deadline.Passed())
            return Copied::TooLate;
        if (!ReadAll(fd, bytes + done, std::min(kPart, size - done), offset + done))
            return Copied::Failed;
    }
    return Copied::All;
}

bool TooLate(Problem& problem) {
    return problem.Fail(ProblemKind::TooSlow, "Reading it took longer than Lumora waits.");
}

bool Dropped(Problem& problem) {
    return problem.Fail(ProblemKind::Cancelled, "The read was cancelled.");
}

// Why a copy that did not get to its end stopped.
bool NotCopied(Copied copied, Problem& problem, const char* otherwise) {
    switch (copied) {
    case Copied::TooLate:
        return TooLate(problem);
    case Copied::Cancelled:
        return Dropped(problem);
    case Copied::All:
    case Copied::Failed:
        break;
    }
    return problem.Fail(ProblemKind::OutOfMemory, otherwise);
}

// The memory file starts with two 64-bit numbers: the magic and the description's size.
constexpr std::uint64_t kHeaderBytes = 2 * sizeof(std::uint64_t);

constexpr std::uint64_t PixelOffset(std::uint64_t descriptionBytes) {
    return (kHeaderBytes + descriptionBytes + kPixelAlignment - 1) / kPixelAlignment * kPixelAlignment;
}

// Writes [magic][description size][description] ... [pixels at the aligned offset] and seals it.
// `pixels` writes the pixel part given the fd and its offset.
template <typename WritePixels>
int WriteMemoryFile(std::uint32_t magic, const Writer& description, std::uint64_t pixelBytes,
                    WritePixels writePixels, Problem& problem) {
    UniqueFd file(memfd_create("lumora-photo", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const int fd = file.Get();
    if (fd < 0) {
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to pass the photo on.");
        return -1;
    }
    const std::uint64_t offset = PixelOffset(description.bytes.size());
    const std::uint64_t header[2] = {magic, description.bytes.size()};
    static_assert(sizeof header == kHeaderBytes);
    // Reserved in one call: page by page, the writes below would cost several times as much.
    if (ftruncate(fd, off_t(offset + pixelBytes)) != 0 ||
        fallocate(fd, 0, 0, off_t(offset + pixelBytes)) != 0 || !WriteAll(fd, header, sizeof header, 0) ||
        !WriteAll(fd, description.bytes.data(), description.bytes.size(), sizeof header) ||
        !writePixels(fd, offset) || fcntl(fd, F_ADD_SEALS, kSeals) != 0) {
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to pass the photo on.");
        return -1;
    }
    return file.Release();
}

// The description of a sealed memory file and where its pixels start; false when it is not one
// of ours, is not sealed (the sender could still change it), or does not hold `pixelBytes`.
bool OpenMemoryFile(int fd, std::uint32_t magic, std::vector<std::uint8_t>& description,
                    std::uint64_t& offset, std::uint64_t& fileBytes) {
    struct stat info {};
    // A descriptor that is no memory file has no seals at all: F_GET_SEALS fails.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || seals < 0 || (unsigned(seals) & kSeals) != kSeals)
        return false;
    fileBytes = std::uint64_t(info.st_size);
    std::uint64_t header[2] = {};
    if (fileBytes < sizeof header || !ReadAll(fd, header, sizeof header, 0) || header[0] != magic ||
        header[1] > kMaxDescription || header[1] > fileBytes - sizeof header)
        return false;
    description.resize(std::size_t(header[1]));
    offset = PixelOffset(header[1]);
    return ReadAll(fd, description.data(), description.size(), sizeof header);
}

bool Malformed(Problem& problem) {
    return problem.Fail(ProblemKind::DecoderStopped, "The reader's answer was malformed.");
}

// ---- Bitmaps ----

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

// ---- Images ----

struct ImageDescription {
    std::uint64_t columns, rows;
    std::uint32_t depth, colorspace, matte, orientation, units, intent;
    double xResolution, yResolution, gamma;
    char magick[64]; // the coder's name
};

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

namespace {

// Two bands' memory, one being decoded into while the other is written into the memory file on a
// thread of its own; a band's memory is given out again only once its write is done.
class BandWriter final : public RowBands {
public:
    BandWriter(int fd, std::uint64_t offset, std::size_t pitch, unsigned height, unsigned band)
        : m_fd(fd), m_offset(offset), m_pitch(pitch), m_height(height) {
        for (std::vector<std::uint8_t>& memory : m_memory)
            memory.resize(pitch * band);
        m_thread = std::thread([this] { Write(); });
    }
    ~BandWriter() {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;

    std::uint8_t* Place(unsigned, unsigned count) noexcept override {
        std::unique_lock lock(m_mutex);
        Slot& slot = m_slots[m_next];
        m_changed.wait(lock, [&] { return !slot.pending || m_failed; });
        if (m_failed || std::size_t(count) * m_pitch > m_memory[m_next].size())
            return nullptr;
        return m_memory[m_next].data();
    }
    bool Done(unsigned first, unsigned count) noexcept override {
        if (first + count > m_height)
            return false;
        {
            std::lock_guard lock(m_mutex);
            // Rows are stored bottom-up: the band's place in the file ends where the row above it
            // starts.
            m_slots[m_next] = Slot{true, m_offset + std::uint64_t(m_height - first - count) * m_pitch,
                                   std::size_t(count) * m_pitch};
            m_next = 1 - m_next;
        }
        m_changed.notify_all();
        return true;
    }
    // Waits for the last writes; false when one failed.
    bool Finish() noexcept {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return (!m_slots[0].pending && !m_slots[1].pending) || m_failed; });
        return !m_failed;
    }

private:
    struct Slot {
        bool pending = false;
        std::uint64_t at = 0;
        std::size_t bytes = 0;
    };

    void Write() {
        unsigned turn = 0; // bands are written in the order they were decoded
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_slots[turn].pending || m_ending; });
            if (!m_slots[turn].pending)
                return;
            const Slot slot = m_slots[turn];
            lock.unlock();
            const bool written = WriteAll(m_fd, m_memory[turn].data(), slot.bytes, slot.at);
            lock.lock();
            m_slots[turn].pending = false;
            m_failed = m_failed || !written;
            turn = 1 - turn;
            m_changed.notify_all();
        }
    }

    const int m_fd;
    const std::uint64_t m_offset;
    const std::size_t m_pitch;
    const unsigned m_height;
    std::vector<std::uint8_t> m_memory[2];
    Slot m_slots[2];
    unsigned m_next = 0;
    bool m_failed = false, m_ending = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

} // namespace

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

int WriteImage(const Image* image, Problem& problem) {
    ImageDescription d{};
    d.columns = image->columns;
    d.rows = image->rows;
    d.depth = std::uint32_t(image->depth);
    d.colorspace = std::uint32_t(image->colorspace);
    d.matte = std::uint32_t(image->matte);
    d.orientation = std::uint32_t(image->orientation);
    d.units = std::uint32_t(image->units);
    d.intent = std::uint32_t(image->rendering_intent);
    d.xResolution = image->x_resolution;
    d.yResolution = image->y_resolution;
    d.gamma = image->gamma;
    std::string(image->magick, strnlen(image->magick, MaxTextExtent)).copy(d.magick, sizeof d.magick - 1);
    Writer w;
    w.Put(d);
    const std::uint64_t rowBytes = image->columns * sizeof(PixelPacket);
    return WriteMemoryFile(
        kImageMagic, w, rowBytes * image->rows,
        [&](int fd, std::uint64_t offset) {
            ExceptionInfo* error = AcquireExceptionInfo();
            bool written = true;
            // Bands of rows: the image's cache may not be in memory as one block.
            constexpr std::size_t kBand = 64;
            for (std::size_t y = 0; y < image->rows && written; y += kBand) {
                const std::size_t rows = std::min(kBand, image->rows - y);
                const PixelPacket* p = GetVirtualPixels(image, 0, ssize_t(y), image->columns, rows, error);
                written = p && WriteAll(fd, p, rowBytes * rows, offset + rowBytes * y);
            }
            DestroyExceptionInfo(error);
            return written;
        },
        problem);
}

ImagePtr ReadImage(int fd, Problem& problem, Deadline deadline) {
    std::vector<std::uint8_t> description;
    std::uint64_t offset = 0, fileBytes = 0;
    ImageDescription d{};
    if (!OpenMemoryFile(fd, kImageMagic, description, offset, fileBytes) || description.size() != sizeof d) {
        Malformed(problem);
        return nullptr;
    }
    std::memcpy(&d, description.data(), sizeof d);
    d.magick[sizeof d.magick - 1] = '\0';
    const std::uint64_t rowBytes = d.columns * sizeof(PixelPacket);
    if (d.columns == 0 || d.rows == 0 || IsOversize(d.columns, d.rows) || d.depth == 0 || d.depth > 64 ||
        d.colorspace > std::uint32_t(LinearGRAYColorspace) || offset + rowBytes * d.rows > fileBytes) {
        Malformed(problem);
        return nullptr;
    }
    ImagePtr image(AcquireImage(nullptr));
    if (!image || SetImageExtent(image.get(), d.columns, d.rows) == MagickFalse) {
        problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory for a photo of this size.");
        return nullptr;
    }
    image->depth = d.depth;
    image->colorspace = ColorspaceType(d.colorspace);
    image->matte = d.matte ? MagickTrue : MagickFalse;
    image->orientation =
        OrientationType(d.orientation <= std::uint32_t(LeftBottomOrientation) ? d.orientation : 0);
    image->units = ResolutionType(d.units <= std::uint32_t(PixelsPerCentimeterResolution) ? d.units : 0);
    image->rendering_intent = RenderingIntent(d.intent <= std::uint32_t(RelativeIntent) ? d.intent : 0);
    image->x_resolution = d.xResolution;
    image->y_resolution = d.yResolution;
    image->gamma = d.gamma;
    std::snprintf(image->magick, MaxTextExtent, "%s", d.magick);
    ExceptionInfo* error = AcquireExceptionInfo();
    Copied copied = Copied::All;
    constexpr std::size_t kBand = 64;
    for (std::size_t y = 0; y < d.rows && copied == Copied::All; y += kBand) {
        if (deadline.Cancelled() || deadline.Passed()) {
            copied = deadline.Cancelled() ? Copied::Cancelled : Copied::TooLate;
            break;
        }
        const std::size_t rows = std::min<std::size_t>(kBand, d.rows - y);
        PixelPacket* q = QueueAuthenticPixels(image.get(), 0, ssize_t(y), d.columns, rows, error);
        if (!q || !ReadAll(fd, q, rowBytes * rows, offset + rowBytes * y) ||
            SyncAuthenticPixels(image.get(), error) == MagickFalse)
            copied = Copied::Failed;
    }
    DestroyExceptionInfo(error);
    if (copied != Copied::All) {
        NotCopied(copied, problem, "There is not enough memory for a photo of this size.");
        return nullptr;
    }
    return image;
}

int WriteBytes(const std::uint8_t* data, std::size_t size, Problem& problem) {
    if (size > kMaxEncodedBytes) {
        problem.Fail(ProblemKind::TooLarge, "The file would be too large.");
        return -1;
    }
    Writer w;
    w.Put(std::uint64_t(size));
    return WriteMemoryFile(
        kBytesMagic, w, size, [&](int fd, std::uint64_t offset) { return WriteAll(fd, data, size, offset); },
        problem);
}

bool ReadBytes(int fd, std::vector<std::uint8_t>& bytes, Problem& problem, Deadline deadline) {
    bytes.clear();
    std::vector<std::uint8_t> description;
    std::uint64_t offset = 0, fileBytes = 0;
    if (!OpenMemoryFile(fd, kBytesMagic, description, offset, fileBytes) || description.size() != sizeof(std::uint64_t))
        return Malformed(problem);
    std::uint64_t size = 0;
    std::memcpy(&size, description.data(), sizeof size);
    if (size > kMaxEncodedBytes || offset > fileBytes || size > fileBytes - offset)
        return Malformed(problem);
    try {
        bytes.resize(std::size_t(size));
    } catch (const std::bad_alloc&) {
        return problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to save the photo.");
    }
    const Copied copied = ReadPixels(fd, bytes.data(), size, offset, deadline);
    if (copied == Copied::All)
        return true;
    bytes.clear();
    return copied == Copied::Failed ? Malformed(problem) : NotCopied(copied, problem, "");
}

} // namespace lumora::wire
