#include "core/CommandLine.h"

#include "core/Text.h"

#include <algorithm>
#include <cctype>

namespace lumora {
namespace {

bool IsKnownSwitch(const std::string& name) {
    return name == "pt" || name == "p" || name == "dde" || EqualsIgnoringCase(name, "Unregister") ||
           EqualsIgnoringCase(name, "Unregserver") || EqualsIgnoringCase(name, "Embedding") ||
           EqualsIgnoringCase(name, "Automation");
}

void ParseSwitch(CommandLineInfo& info, const std::string& name) {
    using Shell = CommandLineInfo::Shell;
    if (name == "pt")
        info.shellCommand = Shell::FilePrintTo;
    else if (name == "p")
        info.shellCommand = Shell::FilePrint;
    else if (name == "dde")
        info.shellCommand = Shell::FileDde;
    else if (EqualsIgnoringCase(name, "Unregister") || EqualsIgnoringCase(name, "Unregserver"))
        info.shellCommand = Shell::AppUnregister;
    else if (EqualsIgnoringCase(name, "Embedding"))
        info.runEmbedded = true;
    else if (EqualsIgnoringCase(name, "Automation"))
        info.runAutomated = true;
    // Unknown switches are ignored.
}

void ParseName(CommandLineInfo& info, const std::string& name) {
    if (info.fileName.empty())
        info.fileName = name;
    else if (info.shellCommand == CommandLineInfo::Shell::FilePrintTo) {
        if (info.printerName.empty())
            info.printerName = name;
        else if (info.driverName.empty())
            info.driverName = name;
        else if (info.portName.empty())
            info.portName = name;
    }
}

} // namespace

CommandLineInfo ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineInfo info;
    for (const std::string& arg : args) {
        // An absolute path also starts with "/": only the known switch names count as switches there.
        const bool isSwitch =
            !arg.empty() && (arg[0] == '-' || (arg[0] == '/' && IsKnownSwitch(arg.substr(1))));
        if (isSwitch)
            ParseSwitch(info, arg.substr(1));
        else
            ParseName(info, arg);
    }
    if (info.shellCommand == CommandLineInfo::Shell::FileNew && !info.fileName.empty())
        info.shellCommand = CommandLineInfo::Shell::FileOpen;
    return info;
}

} // namespace lumora
