/*
 * Turns the command line into either a configuration to start with or an exit code whose text has
 * already been written. Handle walks the arguments once; help, version and the first error return
 * at once, so nothing after them is looked at. Options with a value go through TakeValue, which
 * moves Handle's index past a value given as its own argument. Folders and the file name are only
 * collected on that walk: the configuration file is read after it, so the order of --share and
 * --config does not matter and a mistyped option is reported before the file is opened.
 */
#include "app/CommandLine.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/api/Version.h"
#include "core/platform/Platform.h"

namespace CommandLine {
namespace {

// The part of the help screen both programs share: what is served and where.
// The ports are the server's fixed ones.
const char kServedText[] =
    "QelMediaServer makes the MP4 files of this machine (.mp4, .m4v, .mov) playable\n"
    "over HTTP Live Streaming (HLS) without transcoding: each 10-second segment is\n"
    "cut from the file when a player requests it (MPEG-2 TS; fragmented MP4 for\n"
    "HEVC, AV1, VP9, Opus, FLAC). A JSON control API lists folders and files, and\n"
    "UDP datagrams let clients on the local network find the server.\n"
    "\n"
    "  HTTP       TCP port 8064 on all IPv4 interfaces (streams, API, web page)\n"
    "  Discovery  UDP port 8065\n"
    "  Web page   http://<host>:8064/web/\n"
    "\n";

const char kOptionsText[] =
    "Options:\n"
    "  --share DIR    share only DIR (repeatable; without any: every drive)\n"
    "  --config FILE  read FILE, not /etc/qelmediaserver.conf ('share = DIR' lines)\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

const char kShareOption[] = "--share";
const char kConfigOption[] = "--config";

// Matches "--option VALUE" (taking the next argument) and "--option=VALUE".
// False when `argv[*at]` is not `option`; `*missing` when its value is not
// there.
bool TakeValue(const char* option, int argc, const char* const* argv, int* at, std::string* value,
               bool* missing) {
    const char* argument = argv[*at];
    const size_t length = std::strlen(option);
    // Equal first `length` characters also mean the argument is at least that long, so reading
    // argument[length] below stays inside the string.
    if (std::strncmp(argument, option, length) != 0)
        return false;
    // Only the '=' right after the option counts: in "--share=/a=b" it is at index 7 and the value
    // is "/a=b". A value in the next argument is taken as it stands, even one that begins with a
    // dash.
    if (argument[length] == '=') {
        *value = argument + length + 1;
    } else if (argument[length] != '\0') {
        // A longer word such as "--shared" is not this option. `*at` has not moved, so the caller
        // can try the same argument against another option.
        return false;
    } else if (*at + 1 < argc) {
        *value = argv[++*at];
    } else {
        // The option was the last argument. The empty value makes it count as missing, just like
        // "--share=".
        value->clear();
    }
    *missing = value->empty();
    // True means only that the option was recognised; the caller has to check `*missing` before it
    // uses the value.
    return true;
}

Outcome UsageError(Program program, const std::string& what, std::ostream& err) {
    err << ProgramName(program) << ": " << what << "\nTry '" << ProgramName(program)
        << " --help' for more information.\n";
    return {false, 2, {}};
}

void WriteHelp(Program program, std::ostream& out) {
    if (program == Program::Server) {
        out << "Usage: qelmediaserver [--share DIR]... [--config FILE] | --help | --version\n"
               "Serve the MP4 files of this machine to HLS players on the network.\n\n"
            << kServedText
            << "It runs in the foreground until SIGINT or SIGTERM, one line per event on\n"
               "standard output. As a service: systemctl enable --now qelmediaserver\n\n"
            << kOptionsText;
    } else {
        out << "Usage: qelmediaserver-tray [--share DIR]... [--config FILE] [GTK options]\n"
               "Serve the MP4 files of this machine to HLS players on the network, with an\n"
               "icon in the desktop's system tray.\n\n"
            << kServedText
            << "Its tray menu opens the web page or the product page, stops, shows About.\n\n"
            << kOptionsText;
    }
    out << "\nManual: man " << ProgramName(program) << "\n";
}

}  // namespace

const char* ProgramName(Program program) {
    return program == Program::Server ? "qelmediaserver" : "qelmediaserver-tray";
}

Outcome Handle(Program program, int argc, const char* const* argv, std::ostream& out,
               std::ostream& err) {
    std::vector<std::string> shares;
    std::string configPath;
    bool configNamed = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // Position decides: "--help --bogus" exits with 0, "--bogus --help" with 2.
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            WriteHelp(program, out);
            return {false, 0, {}};
        }
        if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0) {
            out << ProgramName(program) << ' ' << kAppVersion << '\n';
            return {false, 0, {}};
        }
        std::string value;
        bool missing = false;
        if (TakeValue(kShareOption, argc, argv, &i, &value, &missing)) {
            if (missing)
                return UsageError(program, "option '--share' needs a folder", err);
            shares.push_back(value);
        } else if (TakeValue(kConfigOption, argc, argv, &i, &value, &missing)) {
            if (missing)
                return UsageError(program, "option '--config' needs a file", err);
            // When --config is repeated, the last one wins, while --share adds up.
            configPath = value;
            configNamed = true;
        } else {
            // An empty argument has '\0' as its first character and is reported as unexpected, not
            // as an unknown option.
            return UsageError(
                program,
                std::string(argument[0] == '-' ? "unknown option '" : "unexpected argument '") +
                    argument + "'",
                err);
        }
    }
    Outcome outcome{true, 0, {}};
    if (!configNamed)
        configPath = Platform::ConfigFilePath();
    if (!ReadServerConfigFile(configPath, configNamed, &outcome.config, err))
        return UsageError(program, "cannot read the configuration file '" + configPath + "'", err);
    // Appended, not replaced: with /a in the file and --share /b the list is /a, /b. Duplicates
    // stay in it.
    outcome.config.shares.insert(outcome.config.shares.end(), shares.begin(), shares.end());
    return outcome;
}

}  // namespace CommandLine
