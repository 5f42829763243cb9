/*
 * Keeps the one-click edits in a constant table and answers two lookups by command. FindPhotoEdit
 * returns a pointer into that table, so the caller gets the function to run together with the
 * flags that say how to run it and what it does to the picture on show. The lambdas only fix the
 * parameters of the underlying operation, such as a turn of 90 degrees. Red-eye commands are not
 * in the table, since ReduceRedEyeImage also needs a centre and a radius; RedEyeModeOf supplies
 * just their colour.
 */
#include "imaging/PhotoEdits.h"

#include "imaging/MagickOps.h"
#include "imaging/PhotoEffects.h"

namespace lumora {
namespace {

// The colour space is a template argument because inPlace is a plain function pointer, which
// cannot carry a captured value.
template <ops::ColorSpace space>
bool Convert(Image* image, Problem& problem) {
    return ops::ConvertColorSpace(image, space, problem);
}

// Rows without field names follow the declaration order of PhotoEdit, so a field inserted in the
// middle would shift their values. RotateRight's true, false, true reads as changesProportions,
// not quick, turns. Trailing fields left out keep their defaults.
const PhotoEdit kPhotoEdits[] = {
    {CommandId::RotateRight, nullptr, [](const Image* i, Problem& r) { return ops::Rotate(i, 90.0, r); },
     true, false, true, Turn::Right},
    {CommandId::RotateLeft, nullptr, [](const Image* i, Problem& r) { return ops::Rotate(i, -90.0, r); },
     true, false, true, Turn::Left},
    {CommandId::Sepia, [](Image* i, Problem& r) { return SepiaImage(i, r); }, nullptr, false},
    {.id = CommandId::Negative,
     .inPlace = [](Image* i, Problem& r) { return ops::Negate(i, false, r); },
     .replacing = nullptr,
     .changesProportions = false,
     .quick = true,
     .picture = PictureChange::Negative},
    {CommandId::Blur, nullptr, [](const Image* i, Problem& r) { return ops::MedianFilter(i, 1, r); }, false},
    {CommandId::Emboss, nullptr, [](const Image* i, Problem& r) { return ops::Emboss(i, r); }, false},
    {CommandId::OilPaint, nullptr, [](const Image* i, Problem& r) { return ops::OilPaint(i, 2, r); }, false},
    {CommandId::Swirl, nullptr, [](const Image* i, Problem& r) { return ops::Swirl(i, 10.0, r); }, false},
    {CommandId::Wave, nullptr, [](const Image* i, Problem& r) { return ops::Wave(i, 2.0, 100.0, r); }, false},
    {CommandId::EdgeDetect, nullptr, [](const Image* i, Problem& r) { return ops::Edge(i, 1.0, r); }, false},
    {CommandId::Contrast, [](Image* i, Problem& r) { return ops::Contrast(i, true, r); }, nullptr, false},
    {CommandId::Equalize, [](Image* i, Problem& r) { return ops::Equalize(i, r); }, nullptr, false},
    {CommandId::Normalize, [](Image* i, Problem& r) { return ops::Normalize(i, r); }, nullptr, false},
    {CommandId::Sharpen, nullptr, [](const Image* i, Problem& r) { return ops::Sharpen(i, 1.2, r); }, false},
    {CommandId::NoiseReduction, nullptr, [](const Image* i, Problem& r) { return ops::ReduceNoise(i, r); },
     false},
    {CommandId::Flip, nullptr, [](const Image* i, Problem& r) { return ops::Flip(i, r); }, false, false, true,
     Turn::Flip, PictureChange::Flip},
    {CommandId::Flop, nullptr, [](const Image* i, Problem& r) { return ops::Flop(i, r); }, false, false, true,
     Turn::Flop, PictureChange::Flop},
    {CommandId::RgbToGray, Convert<ops::ColorSpace::Gray>, nullptr, false},
    {CommandId::RgbToXyz, Convert<ops::ColorSpace::XYZ>, nullptr, false},
    {CommandId::RgbToYcc, Convert<ops::ColorSpace::YCC>, nullptr, false},
    {CommandId::RgbToYiq, Convert<ops::ColorSpace::YIQ>, nullptr, false},
    {CommandId::RgbToYuv, Convert<ops::ColorSpace::YUV>, nullptr, false},
    {CommandId::RgbToCmyk, Convert<ops::ColorSpace::CMYK>, nullptr, false},
    {CommandId::AddBorder, nullptr,
     [](const Image* i, Problem& r) {
         return ops::Border(i, RectangleInfo{45, 45, 45, 45}, r);
     },
     false},
};

} // namespace

// The result points into static storage: it stays valid for the whole run and must not be freed.
const PhotoEdit* FindPhotoEdit(CommandId id) {
    for (const PhotoEdit& c : kPhotoEdits)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The result is the mode ReduceRedEyeImage expects, for example 2 for brown. Compare it with -1
// rather than testing it as a truth value, because black is 0.
int RedEyeModeOf(CommandId id) {
    switch (id) {
    case CommandId::RedEyeBlack:
        return kRedEyeBlack;
    case CommandId::RedEyeBlue:
        return kRedEyeBlue;
    case CommandId::RedEyeBrown:
        return kRedEyeBrown;
    case CommandId::RedEyeGreen:
        return kRedEyeGreen;
    default:
        return -1;
    }
}

} // namespace lumora
