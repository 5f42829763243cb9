/*
 * Checks how an argument list becomes a shell command with its file, printer fields and run flags,
 * and how it becomes a help or version request. Both tests are tables whose rows pair arguments
 * with the expected answer, so a blank field demands that the parser left it empty. The lists
 * carry no program name: element 0 is already a real argument. The two parsers are called
 * independently of each other.
 */
#include "core/CommandLine.h"

#include <gtest/gtest.h>

using namespace lumora;
using Shell = CommandLineInfo::Shell;

TEST(CommandLine, Forms) {
    struct Case {
        std::vector<std::string> args;
        Shell shell;
        std::string file, printer, driver, port;
        // Defaulted so that a row can stop after the port. A row that expects automation has to
        // spell out embedded first, hence the "false, true" endings.
        bool embedded = false, automated = false;
    };
    // After "/pt" the bare arguments fill file, printer, driver and port in that order, and a
    // fifth is dropped. Case counts for p, pt and dde, but not for the unregister and embedding
    // switches.
    const Case cases[] = {
        {{}, Shell::FileNew, "", "", "", ""},
        {{"photo.jpg"}, Shell::FileOpen, "photo.jpg", "", "", ""},
        // An absolute path is a file, not a switch.
        {{"/home/me/photo.jpg"}, Shell::FileOpen, "/home/me/photo.jpg", "", "", ""},
        {{"/p"}, Shell::FilePrint, "", "", "", ""},
        {{"/p", "a.jpg"}, Shell::FilePrint, "a.jpg", "", "", ""},
        {{"a.jpg", "-p"}, Shell::FilePrint, "a.jpg", "", "", ""},
        {{"-P", "a.jpg"}, Shell::FileOpen, "a.jpg", "", "", ""}, // "p" keeps its case
        {{"/P"}, Shell::FileOpen, "/P", "", "", ""},             // so this is a path
        {{"/pt", "a.jpg", "Laser", "drv", "lpt1", "extra"},
         Shell::FilePrintTo,
         "a.jpg",
         "Laser",
         "drv",
         "lpt1"},
        {{"-pt", "a.jpg", "Laser"}, Shell::FilePrintTo, "a.jpg", "Laser", "", ""},
        {{"-PT", "a.jpg"}, Shell::FileOpen, "a.jpg", "", "", ""},
        {{"/dde"}, Shell::FileDde, "", "", "", ""},
        {{"-DDE"}, Shell::FileNew, "", "", "", ""},
        {{"/Unregister"}, Shell::AppUnregister, "", "", "", ""},
        {{"-unregister"}, Shell::AppUnregister, "", "", "", ""},
        {{"/UNREGSERVER"}, Shell::AppUnregister, "", "", "", ""},
        {{"/Unregister", "/Embedding"}, Shell::AppUnregister, "", "", "", "", true},
        {{"-embedding"}, Shell::FileNew, "", "", "", "", true},
        {{"/Automation", "a.jpg"}, Shell::FileOpen, "a.jpg", "", "", "", false, true},
        {{"-x", "a.jpg", "b.jpg"}, Shell::FileOpen, "a.jpg", "", "", ""}, // unknown switch, extra name
        {{"/x"}, Shell::FileOpen, "/x", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        // Names the failing row by its arguments, since the field checks below print only the
        // values compared.
        SCOPED_TRACE(joined);
        const CommandLineInfo info = ParseCommandLine(c.args);
        EXPECT_EQ(info.shellCommand, c.shell);
        EXPECT_EQ(info.fileName, c.file);
        EXPECT_EQ(info.printerName, c.printer);
        EXPECT_EQ(info.driverName, c.driver);
        EXPECT_EQ(info.portName, c.port);
        EXPECT_EQ(info.runEmbedded, c.embedded);
        EXPECT_EQ(info.runAutomated, c.automated);
    }
}

TEST(CommandLine, HelpAndVersionAreWholeArguments) {
    // Matching is exact: two dashes and lower case, so "-help" and "--HELP" ask for nothing.
    const struct {
        std::vector<std::string> args;
        InfoRequest request;
    } cases[] = {
        {{"--help"}, InfoRequest::Help},
        {{"--version"}, InfoRequest::Version},
        {{"photo.jpg", "--help"}, InfoRequest::Help},
        {{"--version", "--help"}, InfoRequest::Version}, // the first one answers
        {{"./--help"}, InfoRequest::None},               // a file of that name
        {{"-help"}, InfoRequest::None},
        {{"--HELP"}, InfoRequest::None},
        {{"/p", "a.jpg"}, InfoRequest::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindInfoRequest(c.args), c.request) << ::testing::PrintToString(c.args);
    // "./--help" stays a file for the ordinary parser too.
    EXPECT_EQ(ParseCommandLine({"./--help"}).fileName, "./--help");
}
