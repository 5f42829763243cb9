#include "imaging/ImagingRuntime.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LUMORA_READER", LUMORA_READER_PATH); // this build's reader process
    lumora::ImagingRuntime imaging(argv[0]); // before any other thread, as in the program
    QApplication application(argc, argv);
    // Opening a photo writes its trace file into the current directory: keep it out of the tree.
    QTemporaryDir workDir;
    QDir::setCurrent(workDir.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
