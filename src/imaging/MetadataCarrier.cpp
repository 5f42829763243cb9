#include "imaging/MetadataCarrier.h"
