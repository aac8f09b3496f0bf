/*
 * Judges the command line by its first argument and writes the matching text to the streams the
 * caller passes in. Handle tells the cases apart and leaves the help screen to WriteHelp; both
 * take the program's name from ProgramName. No state is kept and the process is not ended here:
 * the caller has to act on the returned Outcome.
 */
#include "app/CommandLine.h"

#include <cstring>

#include "core/api/Version.h"

namespace CommandLine {
namespace {

// The part of the help screen both programs share: what is served and where.
// The ports are the server's fixed ones.
const char kServedText[] =
    "QelMediaServer makes the MP4 files of this machine playable over HTTP Live\n"
    "Streaming (HLS) without transcoding: a player asks for a file and receives a\n"
    "playlist; each 10-second MPEG-2 TS segment is cut from the file (H.264 video,\n"
    "AAC audio) when the player requests it. A JSON control API lists folders and\n"
    "files, and UDP datagrams let clients on the local network find the server.\n"
    "\n"
    "  HTTP       TCP port 8064 on all IPv4 interfaces (streams, API, web page)\n"
    "  Discovery  UDP port 8065\n"
    "  Web page   http://<host>:8064/web/\n"
    "\n";

const char kOptionsText[] =
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

void WriteHelp(Program program, std::ostream& out) {
    if (program == Program::Server) {
        out << "Usage: qelmediaserver [--help | --version]\n"
               "Serve the MP4 files of this machine to HLS players on the network.\n\n"
            << kServedText
            << "It runs in the foreground until SIGINT or SIGTERM and prints one line per\n"
               "event on standard output. No configuration file. To run it as a system\n"
               "service: systemctl enable --now qelmediaserver\n\n"
            << kOptionsText;
    } else {
        out << "Usage: qelmediaserver-tray [--help | --version] [GTK options]\n"
               "Serve the MP4 files of this machine to HLS players on the network, with an\n"
               "icon in the desktop's system tray.\n\n"
            << kServedText
            << "The tray icon's menu opens the web page or the product page, stops the\n"
               "server, or shows the About box.\n\n"
            << kOptionsText;
    }
    // kOptionsText already ends its last line, so the leading newline here leaves one blank line
    // before the manual hint.
    out << "\nManual: man " << ProgramName(program) << "\n";
}

}  // namespace

const char* ProgramName(Program program) {
    return program == Program::Server ? "qelmediaserver" : "qelmediaserver-tray";
}

// GTK options must be out of argv before this call: one that is left at the front is refused with
// exit code 2.
Outcome Handle(Program program, int argc, const char* const* argv, std::ostream& out,
               std::ostream& err) {
    // Starts at 1 to skip the program's own name, so an argc of 0 or 1 goes straight to the run
    // result. Each path through the body returns, so "--version --bogus" prints the version and
    // gives 0, while "--bogus --help" gives 2.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // The whole argument has to match, case included: "--hel" or "-hV" ends up in the error
        // below.
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            WriteHelp(program, out);
            return {false, 0};
        }
        if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0) {
            out << ProgramName(program) << ' ' << kAppVersion << '\n';
            return {false, 0};
        }
        // The first character picks the wording: "-x" is an unknown option, "movie.mp4" an
        // unexpected argument. An empty argument has only its terminator to look at and counts as
        // unexpected.
        err << ProgramName(program) << ": "
            << (argument[0] == '-' ? "unknown option '" : "unexpected argument '") << argument
            << "'\nTry '" << ProgramName(program) << " --help' for more information.\n";
        return {false, 2};
    }
    return {true, 0};
}

}  // namespace CommandLine
