/*
 * Sorts the start-up arguments into a CommandLineInfo in one pass from left to right: each is
 * taken as a switch or as a name, and the default command becomes an open at the end if a photo
 * was named. Order matters, as a name is placed by the command in force when it is met. Help and
 * version requests come from a separate scan of the same list, which leaves the CommandLineInfo
 * alone.
 */
#include "core/CommandLine.h"

#include "core/Text.h"

#include <algorithm>
#include <cctype>

namespace lumora {
namespace {

// Keep this list in step with ParseSwitch: a name known only there would work after "-", but with
// "/" it would be taken for a file.
bool IsKnownSwitch(const std::string& name) {
    return name == "pt" || name == "p" || name == "dde" || EqualsIgnoringCase(name, "Unregister") ||
           EqualsIgnoringCase(name, "Unregserver") || EqualsIgnoringCase(name, "Embedding") ||
           EqualsIgnoringCase(name, "Automation");
}

// A later command replaces an earlier one ("/p /pt" ends as FilePrintTo), while the two run flags
// are set beside it.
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

// Names after the photo count only once "pt" has been met: "/pt a.jpg Office" sets the printer,
// but "a.jpg Office /pt" drops "Office".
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
    // Done after the loop because a switch may follow the name; only the default is changed, so
    // "/p a.jpg" stays a print.
    if (info.shellCommand == CommandLineInfo::Shell::FileNew && !info.fileName.empty())
        info.shellCommand = CommandLineInfo::Shell::FileOpen;
    return info;
}

InfoRequest FindInfoRequest(const std::vector<std::string>& args) {
    // The first match wins. ParseCommandLine takes the same "--help" for an unknown switch named
    // "-help" and ignores it.
    for (const std::string& arg : args) {
        if (arg == "--help")
            return InfoRequest::Help;
        if (arg == "--version")
            return InfoRequest::Version;
    }
    return InfoRequest::None;
}

std::string UsageText() {
    return "Usage: lumora [PHOTO]\n"
           "       lumora /p PHOTO\n"
           "       lumora /pt PHOTO PRINTER [DRIVER [PORT]]\n"
           "       lumora /Unregister\n"
           "       lumora --help | --version\n"
           "\n"
           "Lumora shows a photo in a window sized to it, edits, crops and prints it.\n"
           "\n"
           "  PHOTO          the photo to open; its folder's JPEG photos can then be browsed.\n"
           "                 A name that starts with - is given as ./-name\n"
           "  /p PHOTO       print PHOTO on the default printer, then end\n"
           "  /pt PHOTO PRINTER [DRIVER [PORT]]\n"
           "                 print PHOTO on PRINTER, then end\n"
           "  /Unregister    remove Lumora's settings, then end (also /Unregserver)\n"
           "  --help         show this help, then end\n"
           "  --version      show the version, then end\n"
           "\n"
           "A switch may start with - instead of /. Settings are kept in\n"
           "~/.config/Local AppWizard-Generated Applications/Lumora.ini\n"
           "(or under $XDG_CONFIG_HOME when it is set).\n";
}

std::string VersionText(const std::string& version) {
    return "Lumora " + version + "\n";
}

} // namespace lumora
