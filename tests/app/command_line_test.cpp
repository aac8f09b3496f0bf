// The options of qelmediaserver and qelmediaserver-tray: the parser on a table
// of command lines, then the real programs.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {

using CommandLine::Program;

// What one call of the parser decided, with the text it wrote to each of its two streams.
struct Result {
    CommandLine::Outcome outcome;
    std::string out;
    std::string err;
};

// Calls the parser inside the test process, with string streams in place of the standard ones. The
// program name is put in front because the parser expects an argv whose first element is the
// program. The pointers are borrowed, so the caller's strings must outlive the call.
Result Parse(Program program, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), CommandLine::ProgramName(program));
    std::ostringstream out, err;
    const CommandLine::Outcome outcome =
        CommandLine::Handle(program, int(arguments.size()), arguments.data(), out, err);
    return {outcome, out.str(), err.str()};
}

TEST(CommandLine, OptionsActInOrderAndAnythingElseIsAUsageError) {
    const std::string serverVersion = std::string("qelmediaserver ") + QEL_APP_VERSION + "\n";
    const std::string trayVersion = std::string("qelmediaserver-tray ") + QEL_APP_VERSION + "\n";
    // Names the server, so it fits the Server rows; the Tray row that fails spells out its own
    // hint.
    const std::string unknownHint = "Try 'qelmediaserver --help' for more information.\n";
    struct Case {
        Program program;
        std::vector<const char*> arguments;
        bool run;
        int exitCode;
        std::string outStart;  // what standard output starts with
        std::string err;       // all of standard error
    } cases[] = {
        {Program::Server, {}, true, 0, "", ""},
        {Program::Tray, {}, true, 0, "", ""},
        {Program::Server, {"--version"}, false, 0, serverVersion, ""},
        {Program::Server, {"-V"}, false, 0, serverVersion, ""},
        {Program::Tray, {"--version"}, false, 0, trayVersion, ""},
        {Program::Server, {"--help"}, false, 0, "Usage: qelmediaserver [", ""},
        {Program::Server, {"-h"}, false, 0, "Usage: qelmediaserver [", ""},
        {Program::Tray, {"--help"}, false, 0, "Usage: qelmediaserver-tray [", ""},
        // The first option decides; what follows it is not looked at.
        {Program::Server, {"--version", "--help"}, false, 0, serverVersion, ""},
        {Program::Server, {"--help", "--bogus"}, false, 0, "Usage: qelmediaserver [", ""},
        {Program::Server,
         {"--bogus", "--help"},
         false,
         2,
         "",
         "qelmediaserver: unknown option '--bogus'\n" + unknownHint},
        {Program::Server,
         {"-v"},
         false,
         2,
         "",
         "qelmediaserver: unknown option '-v'\n" + unknownHint},
        {Program::Server,
         {"/home/me/Videos"},
         false,
         2,
         "",
         "qelmediaserver: unexpected argument '/home/me/Videos'\n" + unknownHint},
        {Program::Server,
         {""},
         false,
         2,
         "",
         "qelmediaserver: unexpected argument ''\n" + unknownHint},
        {Program::Tray,
         {"--display"},
         false,
         2,
         "",
         "qelmediaserver-tray: unknown option '--display'\n"
         "Try 'qelmediaserver-tray --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        std::string trace = CommandLine::ProgramName(c.program);
        // The brackets keep an empty argument visible: the row with "" is traced as
        // "qelmediaserver []".
        for (const char* argument : c.arguments)
            trace += std::string(" [") + argument + "]";
        SCOPED_TRACE(trace);
        const Result result = Parse(c.program, c.arguments);
        EXPECT_EQ(result.outcome.run, c.run);
        EXPECT_EQ(result.outcome.exitCode, c.exitCode);
        // Help and version texts are compared by their start, so the rest of the help can change
        // without touching the table.
        EXPECT_EQ(result.out.substr(0, c.outStart.size()), c.outStart);
        // An empty outStart would match whatever was printed, since substr(0, 0) is "" for any
        // output. Rows that expect silence need this second check.
        if (c.outStart.empty()) {
            EXPECT_EQ(result.out, "");
        }
        EXPECT_EQ(result.err, c.err);
    }
}

// --share adds to the shares of the configuration file, which --config names
// (else the system's own, which a missing file leaves empty).
TEST(CommandLine, SharesComeFromTheFileThenTheOptions) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/qel_options_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/q.conf";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the parser opens the file. The third line is malformed on purpose.
    std::ofstream(file) << "share = /srv/file\nname = tv.example\nwrong\n";
    const std::string missing = std::string(folder) + "/missing.conf";
    const std::string hint = "Try 'qelmediaserver --help' for more information.\n";
    // A malformed line is a warning and not a failure: it is reported with its line number, 3
    // here, and the program still runs with the other two lines in force.
    const std::string badLine =
        file + ":3: expected 'share = DIR' or 'name = NAME', line skipped\n";
    using Names = std::vector<std::string>;
    // The file's shares come first even when --share stands before --config: "--share /a --config
    // FILE" gives /srv/file, then /a. A file named by --config has to exist, otherwise the result
    // is code 2.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;  // 0: runs
        Names shares;
        std::string err;
    } cases[] = {
        {{"--config", file}, 0, {"/srv/file"}, badLine},
        {{"--config=" + file, "--share", "/a", "--share=/b c"},
         0,
         {"/srv/file", "/a", "/b c"},
         badLine},
        {{"--share", "/a", "--config", file}, 0, {"/srv/file", "/a"}, badLine},
        {{"--config", missing, "--share", "/a"},
         2,
         {},
         missing + ": no such file\nqelmediaserver: cannot read the configuration file '" +
             missing + "'\n" + hint},
        {{"--share"}, 2, {}, "qelmediaserver: option '--share' needs a folder\n" + hint},
        {{"--share="}, 2, {}, "qelmediaserver: option '--share' needs a folder\n" + hint},
        {{"--config"}, 2, {}, "qelmediaserver: option '--config' needs a file\n" + hint},
        {{"--shares", "/a"}, 2, {}, "qelmediaserver: unknown option '--shares'\n" + hint},
    };
    for (const auto& c : cases) {
        std::vector<const char*> arguments;
        std::string trace;
        for (const std::string& argument : c.arguments) {
            // Points into the strings of the table, which live until the end of the test.
            arguments.push_back(argument.c_str());
            trace += " [" + argument + "]";
        }
        SCOPED_TRACE(trace);
        const Result result = Parse(Program::Server, arguments);
        EXPECT_EQ(result.outcome.run, c.exitCode == 0);
        EXPECT_EQ(result.outcome.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
        // Rows that end with an error leave their shares empty in the table, and these are not
        // compared. The rows that run all read the test file, hence the one host name for all of
        // them.
        if (c.exitCode == 0) {
            EXPECT_EQ(result.outcome.config.shares, c.shares);
            EXPECT_EQ(result.outcome.config.hostNames, Names{"tv.example"});
        }
    }
    // rmdir removes only an empty folder, so the file goes first.
    unlink(file.c_str());
    rmdir(folder);
}

// The help screen tells what is served and where, and fits on one 80 x 24
// terminal screen.
TEST(CommandLine, HelpNamesPortsAndWebPageOnOneScreen) {
    for (const Program program : {Program::Server, Program::Tray}) {
        SCOPED_TRACE(CommandLine::ProgramName(program));
        const std::string help = Parse(program, {"--help"}).out;
        for (const char* needed : {"HLS", "MP4", "TCP port 8064", "UDP port 8065",
                                   "http://<host>:8064/web/", "--version", "man "}) {
            EXPECT_NE(help.find(needed), std::string::npos) << needed << " missing in\n" << help;
        }
        std::istringstream lines(help);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ++count;
            // Counts bytes, so a character outside ASCII would take more than one of the 80.
            EXPECT_LE(line.size(), 80u) << line;
        }
        EXPECT_LE(count, 23) << help;  // one line left for the shell prompt
    }
}

// The exit code is -1 when the command could not be started or did not exit normally.
struct ProgramRun {
    int exitCode;
    std::string out;
};

// Runs `binary` with `arguments` without a display, at most 10 s; standard
// error is dropped.
ProgramRun RunProgram(const std::string& binary, const std::string& arguments) {
    // The shell splits the arguments, so several options can be given in one string; the binary is
    // quoted and may contain spaces. Without the two display variables the tray program finds no
    // desktop to show itself on.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 '" + binary + "' " +
                                arguments + " 2>/dev/null";
    ProgramRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char chunk[4096];
    size_t n;
    // Reads to the end of the output before pclose waits for the command, so a long help text
    // cannot block on a full pipe.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.out.append(chunk, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, which has to be extracted from it.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The real programs print and exit without starting the server (a started
// server would print its running line or be stopped by the timeout, code 124).
TEST(CommandLine, ProgramsPrintAndExitWithoutServing) {
    std::vector<std::pair<std::string, std::string>> programs = {
        {QEL_SERVER_BINARY, "qelmediaserver"}};
#ifdef QEL_TRAY_BINARY
    // The tray program is tested when the build defines its path; the server is always in the
    // list.
    programs.emplace_back(QEL_TRAY_BINARY, "qelmediaserver-tray");
#endif
    for (const auto& [binary, name] : programs) {
        SCOPED_TRACE(name);
        const ProgramRun version = RunProgram(binary, "--version");
        EXPECT_EQ(version.exitCode, 0);
        // Compares the whole output, so a running line after the version would fail here.
        EXPECT_EQ(version.out, name + " " + QEL_APP_VERSION + "\n");

        const ProgramRun help = RunProgram(binary, "--help");
        EXPECT_EQ(help.exitCode, 0);
        // rfind with position 0 looks at the start alone and gives 0 when the output begins with
        // that text.
        EXPECT_EQ(help.out.rfind("Usage: " + name + " [", 0), 0u) << help.out;

        const ProgramRun wrong = RunProgram(binary, "--no-such-option");
        // Code 2 tells a usage error from the timeout's 124. The message itself went to standard
        // error, which RunProgram drops, so standard output has to be empty.
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_EQ(wrong.out, "");
    }
}

}  // namespace
