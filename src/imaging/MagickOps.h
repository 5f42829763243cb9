#pragma once
// The MagickCore operations the editing commands use, mapped onto the installed
// generation (6.9, Q16). Every failure comes back as a problem string; nothing
// is printed.
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora::ops {

// Replacing operations: a new image, or null with the library's problem.
ImagePtr Rotate(const Image* image, double degrees, Problem& problem);
ImagePtr MedianFilter(const Image* image, unsigned radius, Problem& problem);
ImagePtr Emboss(const Image* image, Problem& problem);
ImagePtr OilPaint(const Image* image, unsigned radius, Problem& problem);
ImagePtr Swirl(const Image* image, double degrees, Problem& problem);
ImagePtr Wave(const Image* image, double amplitude, double wavelength, Problem& problem);
ImagePtr Edge(const Image* image, double radius, Problem& problem);
ImagePtr Sharpen(const Image* image, double sigma, Problem& problem);
ImagePtr ReduceNoise(const Image* image, Problem& problem);
ImagePtr Flip(const Image* image, Problem& problem);
ImagePtr Flop(const Image* image, Problem& problem);
// rect.width columns left and right, rect.height rows above and below.
ImagePtr Border(const Image* image, const RectangleInfo& rect, Problem& problem);
ImagePtr Crop(const Image* image, const RectangleInfo& rect, Problem& problem);
// An independent copy of the same size.
ImagePtr Clone(const Image* image, Problem& problem);
// The same, with pixels of its own at once: copied by rows on every core, where a clone shares
// them until its first write copies them all on one.
ImagePtr CopyWithOwnPixels(const Image* image, Problem& problem);
// A new image of another size with the image's attributes; its pixels are
// opaque black until the caller sets them.
ImagePtr CloneSized(const Image* image, std::size_t columns, std::size_t rows, Problem& problem);

// In-place operations: the image itself changes.
bool Negate(Image* image, bool grayOnly, Problem& problem);
bool Contrast(Image* image, bool sharpen, Problem& problem);
bool Equalize(Image* image, Problem& problem);
bool Normalize(Image* image, Problem& problem);

// The colour spaces of the Switch ColorSpace commands, by name.
enum class ColorSpace { Gray, XYZ, YCC, YIQ, YUV, CMYK };
ColorspaceType ToMagick(ColorSpace space);
// Converts the pixel values from RGB into the target space in place; the
// values are taken as RGB whatever the image was converted to before.
bool ConvertColorSpace(Image* image, ColorSpace space, Problem& problem);

// Pixel rows as 8-bit blue, green, red triples (Q16 values scaled). Reading
// and writing stay inside the image; false when the range is outside it.
bool ReadPixelsBGR(const Image* image, long x, long y, std::size_t count, std::uint8_t* bgr);
bool WritePixelsBGR(Image* image, long x, long y, std::size_t count, const std::uint8_t* bgr);
bool FillPixelsBGR(Image* image, long x, long y, std::size_t count, std::uint8_t blue, std::uint8_t green,
                   std::uint8_t red);

// Turns a palette image into one whose pixels can be written directly.
bool MakeWritable(Image* image);

} // namespace lumora::ops
