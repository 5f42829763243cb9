#include "imaging/ImagingRuntime.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    lumora::ImagingRuntime imaging;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
