#include "imaging/JpegTransform.h"
