// Every imaging and document test binary runs under one ImagingRuntime, as
// the program does.
#include "imaging/ImagingRuntime.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    lumora::ImagingRuntime runtime(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
