#pragma once
// The MagickCore operations the editing commands use, mapped onto the installed
// generation (6.9, Q16). Every failure comes back as a reason string; nothing
// is printed.
#include "imaging/Handles.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora::ops {

// Replacing operations: a new image, or null with the library's reason.
ImagePtr Rotate(const Image* image, double degrees, std::string& reason);
ImagePtr MedianFilter(const Image* image, unsigned radius, std::string& reason);
ImagePtr Emboss(const Image* image, std::string& reason);
ImagePtr OilPaint(const Image* image, unsigned radius, std::string& reason);
ImagePtr Swirl(const Image* image, double degrees, std::string& reason);
ImagePtr Wave(const Image* image, double amplitude, double wavelength, std::string& reason);
ImagePtr Edge(const Image* image, double radius, std::string& reason);
ImagePtr Sharpen(const Image* image, double sigma, std::string& reason);
ImagePtr ReduceNoise(const Image* image, std::string& reason);
ImagePtr Flip(const Image* image, std::string& reason);
ImagePtr Flop(const Image* image, std::string& reason);
// rect.width columns left and right, rect.height rows above and below.
ImagePtr Border(const Image* image, const RectangleInfo& rect, std::string& reason);
ImagePtr Crop(const Image* image, const RectangleInfo& rect, std::string& reason);
// An independent copy of the same size.
ImagePtr Clone(const Image* image, std::string& reason);
// A new image of another size with the image's attributes; its pixels are
// opaque black until the caller sets them.
ImagePtr CloneSized(const Image* image, std::size_t columns, std::size_t rows, std::string& reason);

// In-place operations: the image itself changes.
bool Negate(Image* image, bool grayOnly, std::string& reason);
bool Contrast(Image* image, bool sharpen, std::string& reason);
bool Equalize(Image* image, std::string& reason);
bool Normalize(Image* image, std::string& reason);

// The colour spaces of the Switch ColorSpace commands, by name.
enum class ColorSpace { Gray, XYZ, YCC, YIQ, YUV, CMYK };
ColorspaceType ToMagick(ColorSpace space);
// Converts the pixel values from RGB into the target space in place; the
// values are taken as RGB whatever the image was converted to before.
bool ConvertColorSpace(Image* image, ColorSpace space, std::string& reason);

// Pixel rows as 8-bit blue, green, red triples (Q16 values scaled). Reading
// and writing stay inside the image; false when the range is outside it.
bool ReadPixelsBGR(const Image* image, long x, long y, std::size_t count, std::uint8_t* bgr);
bool WritePixelsBGR(Image* image, long x, long y, std::size_t count, const std::uint8_t* bgr);
bool FillPixelsBGR(Image* image, long x, long y, std::size_t count, std::uint8_t blue, std::uint8_t green,
                   std::uint8_t red);

// Turns a palette image into one whose pixels can be written directly.
bool MakeWritable(Image* image);

} // namespace lumora::ops
