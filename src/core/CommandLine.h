#pragma once
#include <string>
#include <vector>

namespace lumora {

// What the command line asks the program to do at start-up.
struct CommandLineInfo {
    enum class Shell { FileNew, FileOpen, FilePrint, FilePrintTo, FileDde, AppUnregister };

    Shell shellCommand = Shell::FileNew;
    std::string fileName;
    std::string printerName, driverName, portName;
    bool runEmbedded = false;
    bool runAutomated = false;

    friend bool operator==(const CommandLineInfo&, const CommandLineInfo&) = default;
};

// Parses the arguments after the program name. A switch starts with "/" or "-";
// "p", "pt" and "dde" are matched with letter case, the others without.
CommandLineInfo ParseCommandLine(const std::vector<std::string>& args);

// The GNU-style requests answered on standard output before anything starts: "--help" and
// "--version", each a whole argument (a file of that name is given as "./--help").
enum class InfoRequest { None, Help, Version };
InfoRequest FindInfoRequest(const std::vector<std::string>& args);
std::string UsageText();
std::string VersionText(const std::string& version);

} // namespace lumora
