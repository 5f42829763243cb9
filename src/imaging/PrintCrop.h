#pragma once
#include "imaging/Handles.h"
#include "imaging/Problem.h"

#include <string>

namespace lumora {

// Cuts a rectangle out of the image and centres it on a white 4:3 canvas: as wide as the crop
// with bands above and below, or (portrait) as tall as the crop with bands left and right. The
// second band is the wider by one when the difference is odd. A crop larger than its canvas along
// the padded direction shows its middle. Null with a problem when the rectangle is empty or the
// library fails.
ImagePtr CropForPrint(const Image* image, long x0, long y0, long width, long height, bool portrait,
                      Problem& problem);

} // namespace lumora
