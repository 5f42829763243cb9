#include "app/CLumoraApp.h"
#include "imaging/ImagingRuntime.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    lumora::ImagingRuntime imaging(argv[0]);
    // Arguments as bytes: a photo's name need not be valid text.
    const std::vector<std::string> args(argv + 1, argv + argc);
    lumora::CLumoraApp app;
    if (!app.InitInstance(args))
        return app.ExitInstance(0);
    return app.ExitInstance(application.exec());
}
