// exiv2 does the reading and writing, on buffers only: the reader process has no files to open.
// What it leaves to us is making the source's blocks true to the target: its storage tags, its
// orientation, its pixel dimensions, its thumbnail and a profile that fits the pixels.
#include "decoding/MetadataCarrier.h"
#include "decoding/HeifDecoder.h"
#include "decoding/JxlDecoder.h"
#include "imaging/FileSignatures.h"

#include "decoding/JpegTransform.h"
#include "decoding/TurboJpeg.h"

#include "core/PngChunks.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace lumora {
namespace {

constexpr int kThumbnailSide = 160;
constexpr int kThumbnailQuality = 80;
// The thumbnail decode of a target past a gigapixel would itself be large; such a file gets none.
constexpr long long kMaxThumbnailDecodePixels = 16LL * 1024 * 1024;
constexpr std::size_t kIccHeaderSize = 128;

void SetUpExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Nobody reads the reader's stderr; failures come back as exceptions.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true); // Canon's CR3
    });
}

enum class TargetFormat { Jpeg, Png, Tiff };

// The colour space signature of an ICC header (bytes 16..19), as the target's pixels would need it.
using ColourSpace = std::array<char, 4>;
constexpr ColourSpace kRgb = {'R', 'G', 'B', ' '}, kGray = {'G', 'R', 'A', 'Y'}, kCmyk = {'C', 'M', 'Y', 'K'},
                      kLab = {'L', 'a', 'b', ' '}, kUnknown = {};

// Exif.Image tags that describe how the source's pixels are stored (strips, tiles, samples, a
// raw sensor's layout) or carry blocks this module writes itself (XMP, IPTC, ICC): in the target
// they would lie, and in a TIFF they would fight its own structure.
bool IsStorageTag(std::uint16_t tag) {
    static constexpr std::uint16_t kTags[] = {
        0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109, 0x010A,
        0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011C, 0x0122, 0x0123, 0x0124, 0x0125,
        0x013D, 0x0140, 0x0142, 0x0143, 0x0144, 0x0145, 0x014A, 0x014C, 0x014D, 0x014E, 0x0152,
        0x0153, 0x0154, 0x0155, 0x015B, 0x0200, 0x0201, 0x0202, 0x0203, 0x0205, 0x0206, 0x0207,
        0x0208, 0x0209, 0x0211, 0x0212, 0x02BC, 0x828D, 0x828E, 0x83BB, 0x8649, 0x8773, 0x935C,
    };
    // DNG's tags: a TIFF carrying DNGVersion would be taken for a raw file.
    if (tag >= 0xC612 && tag <= 0xCDFF)
        return true;
    return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

// IFDs of other images in the source (raw data, previews, MPF pictures).
bool IsOtherImageGroup(const std::string& group) {
    for (std::string_view prefix : {"SubImage", "SubThumb", "Image2", "Image3", "PanasonicRaw", "MpfInfo"})
        if (group.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// XMP properties that describe the source's storage or carry a picture of it.
bool IsStaleXmp(const std::string& key) {
    static constexpr std::string_view kKeys[] = {
        "Xmp.tiff.ImageWidth",
        "Xmp.tiff.ImageLength",
        "Xmp.tiff.BitsPerSample",
        "Xmp.tiff.Compression",
        "Xmp.tiff.PhotometricInterpretation",
        "Xmp.tiff.SamplesPerPixel",
        "Xmp.tiff.PlanarConfiguration",
        "Xmp.tiff.YCbCrSubSampling",
    };
    if (key.compare(0, 18, "Xmp.xmp.Thumbnails") == 0)
        return true;
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

ColourSpace JpegColourSpace(const std::uint8_t* data, std::size_t size) {
    const TurboJpegHandle tj = TurboJpegHandle::Decompressor();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!tj || tjDecompressHeader3(tj.Get(), data, static_cast<unsigned long>(size), &width, &height,
                                   &subsampling, &colourspace) != 0)
        return kUnknown;
    switch (colourspace) {
    case TJCS_GRAY:
        return kGray;
    case TJCS_RGB:
    case TJCS_YCbCr:
        return kRgb;
    case TJCS_CMYK:
    case TJCS_YCCK:
        return kCmyk;
    default:
        return kUnknown;
    }
}

// IHDR is the first chunk: its colour type sits at a fixed place.
ColourSpace PngColourSpace(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kColourType = 8 + 8 + 9;
    if (size <= kColourType || std::memcmp(data + 12, "IHDR", 4) != 0)
        return kUnknown;
    switch (data[kColourType]) {
    case 0:
    case 4:
        return kGray;
    case 2:
    case 3:
    case 6:
        return kRgb;
    default:
        return kUnknown;
    }
}

ColourSpace TiffColourSpace(const Exiv2::ExifData& exif) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.PhotometricInterpretation"));
    if (it == exif.end() || it->count() == 0)
        return kUnknown;
    switch (it->toLong()) {
    case 0: // white is zero
    case 1:
        return kGray;
    case 2:
    case 3: // palette
    case 6: // YCbCr
        return kRgb;
    case 5:
        return kCmyk;
    case 8:
    case 9:
    case 10:
        return kLab;
    default:
        return kUnknown;
    }
}

// Averages every source pixel into the one it falls in, so no detail is skipped.
std::vector<std::uint8_t> Shrink(const std::vector<std::uint8_t>& pixels, int width, int height, int channels,
                                 int outWidth, int outHeight) {
    const std::size_t stride = std::size_t(width) * std::size_t(channels);
    std::vector<std::uint8_t> out(std::size_t(outWidth) * std::size_t(outHeight) * std::size_t(channels));
    std::uint8_t* to = out.data();
    for (int oy = 0; oy < outHeight; ++oy) {
        const int y0 = int(long(oy) * height / outHeight);
        const int y1 = std::max(y0 + 1, int(long(oy + 1) * height / outHeight));
        for (int ox = 0; ox < outWidth; ++ox) {
            const int x0 = int(long(ox) * width / outWidth);
            const int x1 = std::max(x0 + 1, int(long(ox + 1) * width / outWidth));
            const unsigned long count = unsigned(y1 - y0) * unsigned(x1 - x0);
            for (int c = 0; c < channels; ++c) {
                unsigned long sum = 0;
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* row = pixels.data() + std::size_t(y) * stride + std::size_t(c);
                    for (int x = x0; x < x1; ++x)
                        sum += row[std::size_t(x) * std::size_t(channels)];
                }
                *to++ = std::uint8_t((sum + count / 2) / count);
            }
        }
    }
    return out;
}

// A thumbnail of the JPEG's own pixels, its longer side at most kThumbnailSide: decoded at the
// smallest DCT scale that still gives that many pixels, then averaged down. Empty when the JPEG
// cannot be decoded to RGB or grey (CMYK) or is too large.
std::vector<std::uint8_t> MakeThumbnail(const std::uint8_t* jpeg, std::size_t size) {
    const TurboJpegHandle decoder = TurboJpegHandle::Decompressor();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!decoder ||
        tjDecompressHeader3(decoder.Get(), jpeg, static_cast<unsigned long>(size), &width, &height,
                            &subsampling, &colourspace) != 0 ||
        width <= 0 || height <= 0 || colourspace == TJCS_CMYK || colourspace == TJCS_YCCK)
        return {};
    const bool gray = colourspace == TJCS_GRAY;
    const int channels = gray ? 1 : 3;

    const int longer = std::max(width, height);
    const int wanted = std::min(longer, kThumbnailSide);
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    if (!factors || count <= 0)
        return {};
    tjscalingfactor best = {1, 1};
    int bestLonger = longer;
    for (int i = 0; i < count; ++i) {
        const int scaled = TJSCALED(longer, factors[i]);
        if (scaled >= wanted && scaled < bestLonger) {
            best = factors[i];
            bestLonger = scaled;
        }
    }
    const int decodedWidth = TJSCALED(width, best), decodedHeight = TJSCALED(height, best);
    if (decodedWidth <= 0 || decodedHeight <= 0 ||
        static_cast<long long>(decodedWidth) * decodedHeight > kMaxThumbnailDecodePixels)
        return {};
    std::vector<std::uint8_t> pixels(std::size_t(decodedWidth) * std::size_t(decodedHeight) *
                                     std::size_t(channels));
    if (tjDecompress2(decoder.Get(), jpeg, static_cast<unsigned long>(size), pixels.data(), decodedWidth, 0,
                      decodedHeight, gray ? TJPF_GRAY : TJPF_RGB,
                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != 0 &&
        tjGetErrorCode(decoder.Get()) != TJERR_WARNING)
        return {};

    int thumbWidth = decodedWidth, thumbHeight = decodedHeight;
    if (std::max(decodedWidth, decodedHeight) > kThumbnailSide) {
        const double ratio = double(kThumbnailSide) / std::max(decodedWidth, decodedHeight);
        thumbWidth = std::clamp(int(decodedWidth * ratio + 0.5), 1, kThumbnailSide);
        thumbHeight = std::clamp(int(decodedHeight * ratio + 0.5), 1, kThumbnailSide);
        pixels = Shrink(pixels, decodedWidth, decodedHeight, channels, thumbWidth, thumbHeight);
    }

    const TurboJpegHandle encoder = TurboJpegHandle::Compressor();
    TurboJpegBuffer out;
    if (!encoder ||
        tjCompress2(encoder.Get(), pixels.data(), thumbWidth, 0, thumbHeight, gray ? TJPF_GRAY : TJPF_RGB,
                    &out.data, &out.size, gray ? TJSAMP_GRAY : TJSAMP_420, kThumbnailQuality, 0) != 0)
        return {};
    return std::vector<std::uint8_t>(out.data, out.data + out.size);
}

// exiv2 0.27 names the iCCP chunk after the profile the PNG had before, and leaves the name empty
// when it had none: libpng then drops the chunk ("bad keyword"). Gives such a chunk a name.
void NameUnnamedProfile(std::vector<std::uint8_t>& png) {
    static constexpr std::string_view kName = "ICC Profile";
    PngChunkReader chunks(png);
    while (const std::optional<PngChunkInfo> chunk = chunks.Next()) {
        if (chunk->Is("IDAT"))
            return; // iCCP must come before the pixels
        if (!chunk->Is("iCCP") || chunk->length == 0 || png[chunk->DataOffset()] != 0)
            continue;
        std::vector<std::uint8_t> data(kName.begin(), kName.end());
        data.insert(data.end(), png.begin() + std::ptrdiff_t(chunk->DataOffset()),
                    png.begin() + std::ptrdiff_t(chunk->End() - 4));
        const std::vector<std::uint8_t> named = MakePngChunk("iCCP", data);
        const auto at = png.begin() + std::ptrdiff_t(chunk->offset);
        png.insert(png.erase(at, at + std::ptrdiff_t(chunk->End() - chunk->offset)), named.begin(),
                   named.end());
        return;
    }
}

void SetThumbnail(Exiv2::ExifData& exif, const std::vector<std::uint8_t>& jpeg) {
    Exiv2::ExifThumb thumb(exif);
    // The old IFD1 may hold the old picture's size or orientation; start it afresh.
    thumb.erase();
    if (!jpeg.empty())
        thumb.setJpegThumbnail(jpeg.data(), long(jpeg.size()), Exiv2::URational(72, 1),
                               Exiv2::URational(72, 1), 2);
}

// Orientation, pixel dimensions and storage tags as the target has them.
void MatchExif(Exiv2::ExifData& exif, int width, int height) {
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        if (IsOtherImageGroup(group) || (group == "Image" && IsStorageTag(it->tag())))
            it = exif.erase(it);
        else
            ++it;
    }
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end())
        *orientation = std::uint16_t(1);
    for (const auto& [key, value] :
         {std::pair{"Exif.Photo.PixelXDimension", width}, std::pair{"Exif.Photo.PixelYDimension", height}}) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it == exif.end())
            continue;
        // Keep a SHORT a SHORT when the value allows, as the camera wrote it.
        if (it->typeId() == Exiv2::unsignedShort && value <= 0xFFFF)
            *it = std::uint16_t(value);
        else
            *it = std::uint32_t(value);
    }
}

void MatchXmp(Exiv2::XmpData& xmp, int width, int height) {
    for (auto it = xmp.begin(); it != xmp.end();) {
        if (IsStaleXmp(it->key()))
            it = xmp.erase(it);
        else
            ++it;
    }
    const auto orientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (orientation != xmp.end())
        orientation->setValue("1");
    for (const auto& [key, value] :
         {std::pair{"Xmp.exif.PixelXDimension", width}, std::pair{"Xmp.exif.PixelYDimension", height}}) {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end())
            it->setValue(std::to_string(value));
    }
}

// The source's thumbnail turned with its pixels; else one made from the target's pixels.
std::vector<std::uint8_t> TargetThumbnail(const Exiv2::ExifData& exif,
                                          const std::vector<std::uint8_t>& target,
                                          const CarryOptions& options) {
    if (options.turned) {
        const Exiv2::ExifThumbC thumb(exif);
        const Exiv2::DataBuf old = thumb.copy();
        if (old.pData_ && old.size_ > 0 && std::strcmp(thumb.mimeType(), "image/jpeg") == 0) {
            std::vector<std::uint8_t> turned;
            Problem ignored;
            if (TransformJpeg(old.pData_, std::size_t(old.size_), *options.turned, false, turned, ignored) &&
                !turned.empty())
                return turned;
        }
    }
    return MakeThumbnail(target.data(), target.size());
}

bool HasThumbnail(const Exiv2::ExifData& exif) {
    return std::any_of(exif.begin(), exif.end(),
                       [](const Exiv2::Exifdatum& d) { return d.groupName() == "Thumbnail"; });
}

// A JPEG holds Exif in one 64 KB segment. exiv2 leaves out single tags too large for it; when the
// rest still does not fit, the thumbnail gives way first, then the whole Exif.
void WriteWithLessExif(Exiv2::Image& image, Exiv2::ExifData& exif) {
    if (HasThumbnail(exif)) {
        Exiv2::ExifThumb(exif).erase();
        image.setExifData(exif);
        try {
            image.writeMetadata();
            return;
        } catch (const Exiv2::AnyError&) {
        }
    }
    image.setExifData(Exiv2::ExifData());
    image.writeMetadata();
}

// The source's blocks, whatever of them exiv2 could read.
struct SourceMetadata {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<std::uint8_t> icc;
    bool empty() const { return exif.empty() && xmp.empty() && iptc.empty() && icc.empty(); }
};

// HEIF, AVIF and JPEG XL keep their blocks in boxes exiv2 does not read: their own libraries do.
bool ReadContainerSource(const std::uint8_t* data, std::size_t size, SourceMetadata& source) {
    ContainerMetadata blocks;
    const bool read = IsHeifSignature(data, size) ? ReadHeifMetadata(data, size, blocks)
                                                  : ReadJxlMetadata(data, size, blocks);
    if (!read)
        return false;
    try {
        if (!blocks.exif.empty())
            Exiv2::ExifParser::decode(source.exif, blocks.exif.data(), std::uint32_t(blocks.exif.size()));
    } catch (const Exiv2::AnyError&) {
        source.exif.clear(); // damaged: the rest is still carried
    }
    try {
        if (!blocks.xmp.empty() && Exiv2::XmpParser::decode(source.xmp, blocks.xmp) != 0)
            source.xmp.clear();
    } catch (const Exiv2::AnyError&) {
        source.xmp.clear();
    }
    source.icc = std::move(blocks.icc);
    return true;
}

bool ReadSource(const std::uint8_t* data, std::size_t size, SourceMetadata& source) {
    if (!data || size == 0 || size > std::size_t(LONG_MAX))
        return false;
    if (IsHeifSignature(data, size) || IsJxlSignature(data, size))
        return ReadContainerSource(data, size, source);
    Exiv2::Image::AutoPtr image;
    try {
        image = Exiv2::ImageFactory::open(data, long(size));
        if (!image.get())
            return false;
        image->readMetadata();
    } catch (const Exiv2::AnyError&) {
        // A damaged block ends the read; the ones before it are still good.
        if (!image.get())
            return false;
    }
    source.exif = image->exifData();
    source.xmp = image->xmpData();
    source.iptc = image->iptcData();
    const Exiv2::DataBuf* icc = image->iccProfile();
    if (icc && icc->pData_ && icc->size_ > 0)
        source.icc.assign(icc->pData_, icc->pData_ + icc->size_);
    return true;
}

bool Carry(const SourceMetadata& source, std::vector<std::uint8_t>& target, const CarryOptions& options,
           Problem& problem) {
    if (target.empty() || target.size() > std::size_t(LONG_MAX))
        return problem.Fail(ProblemKind::CannotSave,
                            "The saved file is empty or too large to add its metadata to.");
    Exiv2::Image::AutoPtr image;
    try {
        image = Exiv2::ImageFactory::open(target.data(), long(target.size()));
    } catch (const Exiv2::AnyError& e) {
        return problem.Fail(ProblemKind::CannotSave, "The saved file could not be read to add its metadata.",
                            e.what());
    }
    if (!image.get())
        return problem.Fail(ProblemKind::CannotSave, "The saved file could not be read to add its metadata.");
    image->readMetadata();

    const std::string mime = image->mimeType();
    TargetFormat format;
    ColourSpace pixels;
    if (mime == "image/jpeg") {
        format = TargetFormat::Jpeg;
        pixels = JpegColourSpace(target.data(), target.size());
    } else if (mime == "image/png") {
        format = TargetFormat::Png;
        pixels = PngColourSpace(target.data(), target.size());
    } else if (mime == "image/tiff") {
        format = TargetFormat::Tiff;
        pixels = TiffColourSpace(image->exifData());
    } else {
        return problem.Fail(ProblemKind::CannotSave,
                            "Metadata can only be added to JPEG, PNG and TIFF files.", mime);
    }
    // For a TIFF these come from the target's own IFD0, so they are read before it is replaced.
    const int width = image->pixelWidth(), height = image->pixelHeight();

    Exiv2::ExifData exif = source.exif;
    if (!exif.empty()) {
        MatchExif(exif, width, height);
        if (format == TargetFormat::Jpeg && HasThumbnail(source.exif))
            SetThumbnail(exif, TargetThumbnail(source.exif, target, options));
        else
            Exiv2::ExifThumb(exif).erase();
        image->setExifData(exif);
    }
    if (!source.xmp.empty()) {
        Exiv2::XmpData xmp = source.xmp;
        MatchXmp(xmp, width, height);
        image->setXmpData(xmp);
    }
    if (!source.iptc.empty())
        image->setIptcData(source.iptc);
    if (!source.icc.empty()) {
        const bool fits = source.icc.size() >= kIccHeaderSize && pixels != kUnknown &&
                          std::equal(pixels.begin(), pixels.end(), source.icc.begin() + 16);
        // A profile that does not fit is no improvement on none, nor is the target's own: it
        // would describe the source's colours.
        image->clearIccProfile();
        if (fits) {
            Exiv2::DataBuf icc(source.icc.data(), long(source.icc.size()));
            try {
                image->setIccProfile(icc, true);
            } catch (const Exiv2::AnyError&) {
                // Its header's size disagrees with its length: too damaged to pass on.
            }
        }
    }

    try {
        image->writeMetadata();
    } catch (const Exiv2::AnyError&) {
        if (format != TargetFormat::Jpeg || exif.empty())
            throw;
        WriteWithLessExif(*image, exif);
    }
    Exiv2::BasicIo& io = image->io();
    const long size = io.size();
    if (size <= 0 || io.seek(0, Exiv2::BasicIo::beg) != 0)
        return problem.Fail(ProblemKind::CannotSave,
                            "The metadata could not be written into the saved file.");
    std::vector<std::uint8_t> written(static_cast<std::size_t>(size));
    if (io.read(written.data(), size) != size)
        return problem.Fail(ProblemKind::CannotSave,
                            "The metadata could not be written into the saved file.");
    if (format == TargetFormat::Png)
        NameUnnamedProfile(written);
    // The image reads `target` until here.
    image.reset();
    target.swap(written);
    return true;
}

} // namespace

bool CarryMetadata(const std::uint8_t* source, std::size_t sourceSize, std::vector<std::uint8_t>& target,
                   const CarryOptions& options, Problem& problem) {
    try {
        SetUpExiv2();
        SourceMetadata metadata;
        if (!ReadSource(source, sourceSize, metadata) || metadata.empty())
            return true;
        return Carry(metadata, target, options, problem);
    } catch (const std::bad_alloc&) {
        return problem.Fail(ProblemKind::OutOfMemory,
                            "There is not enough memory to add the photo's metadata.");
    } catch (const Exiv2::AnyError& e) {
        return problem.Fail(ProblemKind::CannotSave, "The metadata could not be written into the saved file.",
                            e.what());
    } catch (const std::exception& e) {
        return problem.Fail(ProblemKind::CannotSave, "The metadata could not be written into the saved file.",
                            e.what());
    } catch (...) {
        return problem.Fail(ProblemKind::CannotSave,
                            "The metadata could not be written into the saved file.");
    }
}

unsigned ExifOrientation(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0 || size > std::size_t(LONG_MAX))
        return 0;
    try {
        SetUpExiv2();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(data, long(size));
        if (!image.get())
            return 0;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() == 0)
            return 0;
        const long value = it->toLong();
        return value >= 1 && value <= 8 ? unsigned(value) : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace lumora
