#include "colour/ColourTransforms.h"
