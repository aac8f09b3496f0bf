#pragma once

#include <ostream>

// The options both programs (qelmediaserver and qelmediaserver-tray) accept.
// Without options they start the server; the options only print and exit.
namespace CommandLine {

// Which program reads its command line: the help screens differ a little.
enum class Program { Server, Tray };

// What the program does next.
struct Outcome {
    bool run;      // true: start as without options
    int exitCode;  // when `run` is false, the code to exit with
};

// Looks at argv[1..argc-1] in order. "--help" or "-h" writes the help screen
// to `out` (what the server serves, its ports, the address of its web page)
// and "--version" or "-V" one line "<program> <version>"; both then exit 0.
// The first other argument writes an error line and a hint to `err` and gives
// exit code 2, the usual code for a usage error. No argument: run.
Outcome Handle(Program program, int argc, const char* const* argv, std::ostream& out,
               std::ostream& err);

// The program's name as the user types it ("qelmediaserver", ...).
const char* ProgramName(Program program);

}  // namespace CommandLine
