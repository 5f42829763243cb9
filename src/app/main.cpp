#include "app/CLumoraApp.h"
#include "imaging/ImagingRuntime.h"

#include "core/CommandLine.h"

#include <QApplication>

#include <cstdio>

#ifdef __SANITIZE_ADDRESS__
// Allocations that system libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif

int main(int argc, char** argv) {
    // Answered before anything starts: no display, no libraries.
    if (const auto request = lumora::FindInfoRequest({argv + 1, argv + argc}); request != lumora::InfoRequest::None) {
        const std::string text =
            request == lumora::InfoRequest::Help ? lumora::UsageText() : lumora::VersionText(LUMORA_VERSION);
        return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The libraries' environment is set while this is the only thread.
    lumora::ImagingRuntime imaging(argv[0]);
    QApplication application(argc, argv);
    // Arguments as bytes: a photo's name need not be valid text.
    const std::vector<std::string> args(argv + 1, argv + argc);
    lumora::CLumoraApp app;
    if (!app.InitInstance(args))
        return app.ExitInstance(0);
    return app.ExitInstance(application.exec());
}
