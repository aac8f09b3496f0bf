#pragma once

#include <ostream>

#include "app/ServerConfig.h"

// The options both programs (qelmediaserver and qelmediaserver-tray) accept.
// Without options they start the server with the configuration file's
// settings; --share adds to them, --help and --version only print and exit.
namespace CommandLine {

// Which program reads its command line: the help screens differ a little.
enum class Program { Server, Tray };

// What the program does next.
struct Outcome {
    bool run;             // true: start as without options
    int exitCode;         // when `run` is false, the code to exit with
    ServerConfig config;  // when `run` is true: the file's settings, then the options'
};

// Looks at argv[1..argc-1] in order. "--help" or "-h" writes the help screen
// to `out` (what the server serves, its ports, the address of its web page)
// and "--version" or "-V" one line "<program> <version>"; both then exit 0.
// "--share DIR" (or "--share=DIR", repeatable) adds a shared folder and
// "--config FILE" (or "--config=FILE") names the configuration file to read
// instead of Platform::ConfigFilePath(). Any other argument, an option
// without its value, or a named configuration file that cannot be read
// writes an error line and a hint to `err` and gives exit code 2, the usual
// code for a usage error. Bad lines of the file are reported to `err` and
// skipped (ReadServerConfigFile). Otherwise: run.
Outcome Handle(Program program, int argc, const char* const* argv, std::ostream& out,
               std::ostream& err);

// The program's name as the user types it ("qelmediaserver", ...).
const char* ProgramName(Program program);

}  // namespace CommandLine
