#pragma once
// Lumora's own two effects, done in place on a working image.
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <string>

namespace lumora {

// Tones the image to sepia: each pixel becomes a warm brown of the same
// luma, highlights running to white.
bool SepiaImage(Image* image, Problem& problem);
bool SepiaImage(Image* image);

enum RedEyeMode { kRedEyeBlack = 0, kRedEyeBlue = 1, kRedEyeBrown = 2, kRedEyeGreen = 3 };

// Inside the circle of the given radius around (x, y), replaces every pixel
// whose red clearly dominates by the named eye colour at the pixel's own luma.
// Other pixels, and everything outside the circle, stay as they are. The
// circle may reach past the image's edges; radius 0 is the centre pixel alone.
bool ReduceRedEyeImage(Image* image, int x, int y, int radius, int mode, Problem& problem);
bool ReduceRedEyeImage(Image* image, int x, int y, int radius, int mode);

// True when red clearly dominates a pixel (values 0 to 1); exposed for tests.
bool IsRedEyePixel(double red, double green, double blue);

} // namespace lumora
