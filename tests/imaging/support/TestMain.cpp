// Every imaging and document test binary runs under one ImagingRuntime, as
// the program does.
#include "imaging/ImagingRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Under the sanitizers LeakSanitizer checks every test binary. MagickCore's
// coders lose a string when pinging some damaged files; we never call
// AcquireString ourselves, so no leak of ours hides behind this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:AcquireString\n";
}

int main(int argc, char** argv) {
    // The reader process of this build, not one installed elsewhere.
    setenv("LUMORA_READER", LUMORA_READER_PATH, 0);
    lumora::ImagingRuntime runtime(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
