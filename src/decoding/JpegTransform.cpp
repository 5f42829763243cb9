#include "decoding/JpegTransform.h"

#include "decoding/JpegSegments.h"
#include "decoding/TurboJpeg.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

namespace lumora {
namespace {

// What the walk up to the frame header finds.
struct FrameHeader {
    unsigned width = 0, height = 0;
    unsigned components = 0;
    unsigned maxH = 1, maxV = 1; // the largest sampling factors
    bool progressive = false;    // SOF2, SOF6, SOF10, SOF14
};

// The first frame header (SOFn) before the first scan; false when there is none, or it is short.
bool ReadFrameHeader(const std::uint8_t* data, std::size_t size, FrameHeader& frame) {
    bool read = false;
    WalkJpegHeader(data, size, [&](std::uint8_t marker, const std::uint8_t* p, std::size_t bytes) {
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!isFrame)
            return true;
        if (bytes < 6)
            return false;
        frame.height = unsigned(p[1]) << 8 | p[2];
        frame.width = unsigned(p[3]) << 8 | p[4];
        frame.components = p[5];
        if (frame.components == 0 || bytes < 6 + 3 * std::size_t(frame.components))
            return false;
        for (unsigned c = 0; c < frame.components; ++c) {
            const std::uint8_t factors = p[6 + 3 * c + 1];
            frame.maxH = std::max(frame.maxH, unsigned(factors >> 4));
            frame.maxV = std::max(frame.maxV, unsigned(factors & 0x0F));
        }
        frame.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        read = true;
        return false;
    });
    return read;
}

int TransformOp(Turn turn) {
    switch (turn) {
    case Turn::None:
        return TJXOP_NONE;
    case Turn::Right:
        return TJXOP_ROT90;
    case Turn::Half:
        return TJXOP_ROT180;
    case Turn::Left:
        return TJXOP_ROT270;
    case Turn::Flop:
        return TJXOP_HFLIP;
    case Turn::Flip:
        return TJXOP_VFLIP;
    case Turn::Transpose:
        return TJXOP_TRANSPOSE;
    case Turn::Transverse:
        return TJXOP_TRANSVERSE;
    }
    return TJXOP_NONE;
}

// Whether the turn moves no partial block: the rule of libjpeg's jtransform_perfect_transform.
// An edge whose partial blocks would move to the top or the left must be a whole number of MCUs
// (8 pixels for one component, the largest sampling factor times 8 otherwise).
bool IsPerfect(const FrameHeader& frame, Turn turn) {
    const unsigned mcuWidth = frame.components == 1 ? 8 : 8 * frame.maxH;
    const unsigned mcuHeight = frame.components == 1 ? 8 : 8 * frame.maxV;
    const bool widthWhole = frame.width % mcuWidth == 0;
    const bool heightWhole = frame.height % mcuHeight == 0;
    switch (turn) {
    case Turn::None:
    case Turn::Transpose:
        return true;
    case Turn::Flop:
    case Turn::Left:
        return widthWhole;
    case Turn::Flip:
    case Turn::Right:
        return heightWhole;
    case Turn::Half:
    case Turn::Transverse:
        return widthWhole && heightWhole;
    }
    return false;
}

constexpr const char* kNotLossless = "The photo cannot be turned without loss.";
constexpr const char* kDamaged = "The photo's data is damaged and cannot be turned.";

} // namespace

// TurboJPEG 2.1 (Debian 12) writes the transformed coefficients with Huffman coding, baseline
// unless asked for progressive: a progressive source (SOF2 seen in the walk) is therefore given
// TJXOPT_PROGRESSIVE; an arithmetic-coded source (SOF9/SOF10) is transformed, not refused, and
// comes out Huffman-coded (baseline, or progressive for SOF10), its coefficients unchanged, so
// the turn stays lossless; jpegtran does the same without -arithmetic. 2.1 has no way to ask a
// transform for arithmetic coding.
//
// Markers: every APPn and COM segment is copied (no TJXOPT_COPYNONE, as `jpegtran -copy all`).
// TurboJPEG leaves the Exif orientation tag alone (the caller sets it afterwards); when the Exif
// block is the first segment and the picture's size changes, libjpeg-turbo's transupp rewrites
// the Exif pixel dimensions (PixelXDimension/PixelYDimension) to the new size, as jpegtran does.
//
// Any warning (truncated or corrupt scan data, extraneous bytes before a marker) fails the call
// with ProblemKind::Damaged: the output would carry the damage (TurboJPEG returns -1 with
// TJERR_WARNING even when it goes on), so TJFLAG_STOPONWARNING stops at the first one.
bool TransformJpeg(const std::uint8_t* data, std::size_t size, Turn turn, bool perfect,
                   std::vector<std::uint8_t>& out, Problem& problem) {
    out.clear();
    if (!data || size == 0)
        return problem.Fail(ProblemKind::Damaged, kDamaged, "No data.");
    if constexpr (sizeof(std::size_t) > sizeof(unsigned long)) // tjTransform takes an unsigned long
        if (size > std::numeric_limits<unsigned long>::max())
            return problem.Fail(ProblemKind::TooLarge, "The photo is too large to be turned.");
    FrameHeader frame;
    if (!ReadFrameHeader(data, size, frame))
        return problem.Fail(ProblemKind::Damaged, kDamaged, "No JPEG frame header.");
    if (perfect && !IsPerfect(frame, turn))
        return problem.Fail(ProblemKind::CannotSave, kNotLossless);

    const TurboJpegHandle transformer = TurboJpegHandle::Transformer();
    if (!transformer)
        return problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to turn the photo.",
                            tjGetErrorStr2(nullptr));

    tjtransform transform{};
    transform.op = TransformOp(turn);
    transform.options = perfect ? TJXOPT_PERFECT : TJXOPT_TRIM;
    if (frame.progressive)
        transform.options |= TJXOPT_PROGRESSIVE;

    TurboJpegBuffer result;
    // TJFLAG_LIMITSCANS: a progressive file of thousands of tiny scans fails instead of taking
    // minutes (the exploit of the format that libjpeg-turbo's documentation describes).
    // TJFLAG_STOPONWARNING: a warning fails the call anyway, so stop at the first one rather than
    // go on through the rest of a truncated file.
    const int status = tjTransform(transformer.Get(), data, static_cast<unsigned long>(size), 1, &result.data,
                                   &result.size, &transform, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING);
    if (status != 0) {
        std::string words = tjGetErrorStr2(transformer.Get());
        if (tjGetErrorCode(transformer.Get()) == TJERR_WARNING)
            words.insert(0, "warning: ");
        if (perfect && words.find("not perfect") != std::string::npos)
            return problem.Fail(ProblemKind::CannotSave, kNotLossless, std::move(words));
        if (words.find("Insufficient memory") != std::string::npos)
            return problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to turn the photo.",
                                std::move(words));
        return problem.Fail(ProblemKind::Damaged, kDamaged, std::move(words));
    }
    if (!result.data || result.size == 0)
        return problem.Fail(ProblemKind::CannotSave, "The turned photo could not be written.");
    try {
        out.assign(result.data, result.data + result.size);
    } catch (const std::bad_alloc&) {
        return problem.Fail(ProblemKind::OutOfMemory, "There is not enough memory to turn the photo.");
    }
    return true;
}

bool JpegDimensions(const std::uint8_t* data, std::size_t size, unsigned& width, unsigned& height) {
    FrameHeader frame;
    if (!ReadFrameHeader(data, size, frame) || frame.width == 0 || frame.height == 0)
        return false;
    width = frame.width;
    height = frame.height;
    return true;
}

} // namespace lumora
