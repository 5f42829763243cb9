#include "decoding/PhotoDecoder.h"
#include "decoding/HeifDecoder.h"
#include "decoding/JxlDecoder.h"
#include "decoding/RawDecoder.h"

#include "imaging/Bitmaps.h"

#include "colour/BitmapProfile.h"
#include "colour/PngColour.h"
#include "core/Text.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/FileSignatures.h"
#include "imaging/PhotoLimits.h"
#include "decoding/TiffProfileLoad.h"

#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lumora {
namespace {

// FreeImage's I/O callbacks over a C stdio stream: each passes straight
// through to the stdio call of the same role.
unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return unsigned(std::fread(buffer, size, count, static_cast<std::FILE*>(handle)));
}
unsigned DLL_CALLCONV WriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return unsigned(std::fwrite(buffer, size, count, static_cast<std::FILE*>(handle)));
}
int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}
long DLL_CALLCONV TellProc(fi_handle handle) {
    return std::ftell(static_cast<std::FILE*>(handle));
}

constexpr const char* kNotAPhoto = "The file is not a photo, or is in a format Lumora does not read.";
constexpr const char* kDamaged = "The photo is damaged or incomplete.";
constexpr const char* kTooLarge = "The photo is too large.";
constexpr const char* kNoMemory = "There is not enough memory for a photo of this size.";

// FreeImage says "lack of memory" only through its message text.
bool MentionsMemory(const std::string& text) {
    return ContainsIgnoringCase(text, "memory");
}

void Rewind(std::FILE* f, long to) {
    std::clearerr(f);
    std::fseek(f, to, SEEK_SET);
}

HeaderListener g_headerListener = nullptr;

// Loads with FreeImage, asking a JPEG for CMYK as it is stored, and settles what the colours mean
// before the bitmap leaves the reader: CMYK through its profile to sRGB (without one, FreeImage's
// own conversion, as before); a PNG's profile read from its chunks (iCCP, or cHRM and gAMA); a
// profile that does not fit the pixels dropped. `start` is where the photo begins in the stream.
BitmapPtr LoadInColour(FREE_IMAGE_FORMAT fif, std::FILE* f, long start, int flags) {
    const int cmyk = fif == FIF_JPEG ? JPEG_CMYK : 0;
    BitmapPtr bitmap = LoadWithFreeImage(fif, f, flags | cmyk);
    if (bitmap && PixelSpaceOf(bitmap.get()) == ProfileSpace::Cmyk) {
        BitmapPtr rgb(CmykToSrgb(bitmap.get()));
        bitmap.reset();
        if (!rgb) {
            Rewind(f, start);
            rgb = LoadWithFreeImage(fif, f, flags);
        }
        bitmap = std::move(rgb);
    }
    if (!bitmap || !FreeImage_HasPixels(bitmap.get()))
        return bitmap;
    if (fif == FIF_PNG && ProfileOf(bitmap.get()).empty()) {
        const std::vector<std::uint8_t> profile = ProfileFromPngChunks([f, start](std::uint64_t at, void* to,
                                                                                 std::size_t size) {
            return at <= std::uint64_t(LONG_MAX - start) && std::fseek(f, start + long(at), SEEK_SET) == 0 &&
                   std::fread(to, 1, size, f) == size;
        });
        AttachProfile(bitmap.get(), profile);
    }
    DropUnfitProfile(bitmap.get());
    return bitmap;
}

} // namespace

void SetHeaderListener(HeaderListener listener) {
    g_headerListener = listener;
}

FreeImageIO StdioFreeImageIO() {
    return FreeImageIO{ReadProc, WriteProc, SeekProc, TellProc};
}

bool CheckPhotoHeader(std::FILE* f, Problem& out, FREE_IMAGE_FORMAT& probed, FREE_IMAGE_FORMAT& loader) {
    struct stat info {};
    const std::uint64_t fileBytes = fstat(fileno(f), &info) == 0 ? std::uint64_t(info.st_size) : 0;
    if (fileBytes == 0)
        return out.Fail(ProblemKind::NotAPhoto, "The file is empty.");
    FreeImageIO io = StdioFreeImageIO();
    fi_handle handle = f;
    ClearFreeImageMessage();

    // The probe must leave the stream where it found it: the loader reads on
    // from there without a rewind.
    const long start = std::ftell(f);
    std::uint8_t head[64] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    Rewind(f, start);
    if (const bool heif = IsHeifSignature(head, got); heif || IsJxlSignature(head, got)) {
        probed = loader = heif ? kFifHeif : kFifJxl;
        const bool sized = heif ? PeekHeifSize(f, out.width, out.height, out) : PeekJxlSize(f, out.width, out.height, out);
        Rewind(f, start);
        if (!sized)
            return false;
        if (IsOversize(out.width, out.height))
            return out.Fail(ProblemKind::TooLarge, kTooLarge);
        if (g_headerListener)
            g_headerListener(out.width, out.height);
        return true;
    }
    probed = FreeImage_GetFileTypeFromHandle(&io, handle, 16);
    Rewind(f, start);
    loader = probed;
    // Most camera raws are TIFFs to FreeImage, which would show the small image of their first IFD.
    const bool tiff = IsTiffSignature(head, got);
    if (tiff || probed == FIF_RAW || IsCanonCr3Signature(head, got)) {
        RawHeader header;
        bool raw = PeekRaw(f, header);
        Rewind(f, start);
        // A TIFF whose first image is the whole photo in grey is a scan or a conversion, not a
        // mosaic: a raw's first image is its preview, in colour, or a mosaic FreeImage cannot read.
        if (raw && !header.dng && tiff) {
            BitmapPtr first = LoadWithFreeImage(FIF_TIFF, f, FIF_LOAD_NOPIXELS);
            Rewind(f, start);
            const FREE_IMAGE_COLOR_TYPE colour = first ? FreeImage_GetColorType(first.get()) : FIC_RGB;
            raw = !((colour == FIC_MINISBLACK || colour == FIC_MINISWHITE) &&
                    FreeImage_GetWidth(first.get()) == header.storedWidth &&
                    FreeImage_GetHeight(first.get()) == header.storedHeight);
        }
        if (raw) {
            out.width = header.width;
            out.height = header.height;
            probed = loader = FIF_RAW;
            if (header.oversize || IsOversize(out.width, out.height))
                return out.Fail(ProblemKind::TooLarge, kTooLarge);
            if (g_headerListener)
                g_headerListener(out.width, out.height);
            return true;
        }
        if (tiff && probed == FIF_RAW) // FreeImage's own raw loader would demosaic it
            probed = loader = FIF_TIFF;
    }
    // This build's JPEG-XR decoder rejects valid files and asserts on damaged ones: say so.
    if (probed == FIF_JXR)
        return out.Fail(ProblemKind::NotAPhoto, "Lumora cannot read photos in the JPEG-XR format.");
    if (probed == FIF_UNKNOWN)
        loader = FIF_JPEG; // an unrecognised file is still tried as JPEG
    else if (!FreeImage_FIFSupportsReading(probed))
        return out.Fail(ProblemKind::NotAPhoto, std::string("Lumora cannot read photos in the ") +
                                                    FreeImage_GetFormatFromFIF(probed) + " format.");

    // Learn the size before any pixel memory is taken.
    bool sized = false;
    unsigned bitsPerPixel = 0;
    if (FreeImage_FIFSupportsNoPixels(loader)) {
        BitmapPtr header = LoadWithFreeImage(loader, f, FIF_LOAD_NOPIXELS);
        Rewind(f, start);
        if (!header)
            return out.Fail(probed == FIF_UNKNOWN ? ProblemKind::NotAPhoto : ProblemKind::Damaged,
                            probed == FIF_UNKNOWN ? kNotAPhoto : kDamaged, LastFreeImageMessage());
        out.width = FreeImage_GetWidth(header.get());
        out.height = FreeImage_GetHeight(header.get());
        bitsPerPixel = FreeImage_GetBPP(header.get());
        sized = true;
    } else {
        sized = PeekHeaderSize(loader, f, out.width, out.height);
    }
    // A size the check cannot learn is a size it cannot bound.
    if (!sized)
        return out.Fail(ProblemKind::Damaged, "The photo's size could not be found in its header.");
    if (IsOversize(out.width, out.height))
        return out.Fail(ProblemKind::TooLarge, kTooLarge);
    // Pixels the file cannot hold would be made up by the loader, at the cost of the memory.
    if (MinimumFileBytes(loader, f, out.width, out.height, bitsPerPixel) > fileBytes)
        return out.Fail(ProblemKind::Damaged, "The file is too short for the size its header claims.");
    if (g_headerListener)
        g_headerListener(out.width, out.height);
    return true;
}

DecodeResult DecodePhoto(const std::string& path) {
    Problem opened;
    FilePtr stream = OpenPhotoFile(path, opened);
    if (!stream)
        return opened;
    return DecodePhoto(std::move(stream), path);
}

namespace {

// A number FreeImage's JPEG loader wrote as text into the comments of a scaled decode.
std::uint64_t OriginalSize(FIBITMAP* bitmap, const char* key) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_COMMENTS, bitmap, key, &tag) || !tag ||
        FreeImage_GetTagType(tag) != FIDT_ASCII)
        return 0;
    const auto* text = static_cast<const char*>(FreeImage_GetTagValue(tag));
    const std::size_t length = FreeImage_GetTagLength(tag);
    std::uint64_t value = 0;
    for (std::size_t i = 0; text && i < length && text[i] >= '0' && text[i] <= '9' && value < 1000000; ++i)
        value = value * 10 + std::uint64_t(text[i] - '0');
    return value;
}

} // namespace

DecodeResult DecodePreview(FilePtr stream, unsigned size) {
    // Keeps the size the header claims, for a problem found after it.
    Problem problem;
    DecodedPhoto photo;
    std::FILE* f = stream.get();
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    if (!CheckPhotoHeader(f, problem, photo.format, fif))
        return problem;
    if ((fif != FIF_JPEG && fif != FIF_RAW) || size == 0 || size > 16000) {
        problem.Fail(ProblemKind::CannotOpen, "There is no quick look at this photo.");
        return problem;
    }
    if (fif == FIF_RAW) {
        // The camera's own preview; the result keeps the photo's size from the header check.
        photo.bitmap = DecodeRawPreview(f, size, problem);
        if (!photo.bitmap)
            return problem;
        photo.width = problem.width;
        photo.height = problem.height;
        return photo;
    }
    BitmapPtr bitmap = LoadInColour(fif, f, std::ftell(f), JPEG_EXIFROTATE | int(size << 16));
    std::uint64_t width = bitmap ? OriginalSize(bitmap.get(), "OriginalJPEGWidth") : 0;
    std::uint64_t height = bitmap ? OriginalSize(bitmap.get(), "OriginalJPEGHeight") : 0;
    if (!bitmap || !FreeImage_HasPixels(bitmap.get()) || width == 0 || height == 0 || IsOversize(width, height)) {
        problem.Fail(ProblemKind::Damaged, kDamaged);
        return problem;
    }
    // The original size is the stored one; a camera held upright turned the preview.
    const bool previewPortrait = FreeImage_GetHeight(bitmap.get()) > FreeImage_GetWidth(bitmap.get());
    if (previewPortrait != (height > width))
        std::swap(width, height);
    photo.width = width;
    photo.height = height;
    photo.bitmap = std::move(bitmap);
    return photo;
}

void DropOversizeThumbnail(FIBITMAP* bitmap) {
    // A thumbnail past the photo limits (a TIFF's sub-IFD that FreeImage took for one) would cost
    // the photo itself: the program refuses such an answer whole.
    if (FIBITMAP* thumbnail = FreeImage_GetThumbnail(bitmap);
        thumbnail && IsOversize(FreeImage_GetWidth(thumbnail), FreeImage_GetHeight(thumbnail)))
        FreeImage_SetThumbnail(bitmap, nullptr);
}

DecodeResult DecodePhoto(FilePtr stream, const std::string& path) {
    Problem problem;
    problem.path = path;
    DecodedPhoto photo;
    std::FILE* f = stream.get();
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    if (!CheckPhotoHeader(f, problem, photo.format, fif))
        return problem;
    if (fif == FIF_JPEG)
        photo.jpeg = EstimateJpegEncoding(f);

    ClearFreeImageMessage();
    // A camera records how it was held; the working image is turned upright the same way. The
    // accurate DCT and smoothed chroma are MagickCore's decode too, so what is shown is what is
    // edited.
    const int flags = fif == FIF_JPEG ? JPEG_EXIFROTATE | JPEG_ACCURATE : 0;
    BitmapPtr bitmap;
    if (fif == kFifHeif || fif == kFifJxl || fif == FIF_RAW) {
        bitmap = fif == kFifHeif ? DecodeHeif(f, problem) : fif == kFifJxl ? DecodeJxl(f, problem) : DecodeRaw(f, problem);
        if (!bitmap)
            return problem;
    } else {
        bitmap = LoadInColour(fif, f, std::ftell(f), flags);
    }
    if (!bitmap || !FreeImage_HasPixels(bitmap.get())) {
        const std::string words = LastFreeImageMessage();
        if (MentionsMemory(words))
            problem.Fail(ProblemKind::OutOfMemory, kNoMemory, words);
        else if (photo.format == FIF_UNKNOWN)
            problem.Fail(ProblemKind::NotAPhoto, kNotAPhoto, words);
        else
            problem.Fail(ProblemKind::Damaged, kDamaged, words);
        return problem;
    }
    problem.width = photo.width = FreeImage_GetWidth(bitmap.get());
    problem.height = photo.height = FreeImage_GetHeight(bitmap.get());
    if (photo.width == 0 || photo.height == 0) {
        problem.Fail(ProblemKind::Damaged, "The photo has no pixels.");
        return problem;
    }
    if (IsOversize(photo.width, photo.height)) { // a header that told less than the truth
        problem.Fail(ProblemKind::TooLarge, kTooLarge);
        return problem;
    }
    DropOversizeThumbnail(bitmap.get());
    // Floating point (EXR, PFM, HDR) is shown, edited and saved as 16 bits a channel.
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap.get());
    if (type == FIT_RGBF || type == FIT_RGBAF || type == FIT_FLOAT) {
        bitmap = FloatsAsSixteenBits(bitmap.get());
        if (!bitmap) {
            problem.Fail(ProblemKind::OutOfMemory, kNoMemory);
            return problem;
        }
    }
    photo.bitmap = std::move(bitmap);
    return photo;
}

} // namespace lumora
