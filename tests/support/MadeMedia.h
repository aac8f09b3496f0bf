#pragma once

// Media made with ffmpeg at test time, through the shell (POSIX only).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace TestMedia {

struct CommandResult {
    int exitCode = -1;
    std::string output;  // what the command wrote on its standard output
};

// Runs `command` through the shell under `timeout`, so that a stuck tool
// cannot hold the test; standard error goes where `command` sends it.
inline CommandResult RunShell(const std::string& command) {
    CommandResult run;
    FILE* pipe = popen(("timeout 120 " + command).c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        run.output.append(chunk, got);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// RunShell with the command's standard error in its output too.
inline CommandResult RunCommand(const std::string& command) {
    return RunShell(command + " 2>&1");
}

// What ffprobe counts in the first stream of `kind` ("v" or "a") of `input`:
// `what` is "frames" (decoded) or "packets" (demuxed). The first number it
// prints (an HLS input lists the stream under its program too), or a message.
inline std::string FfprobeCount(const std::string& input, const char* kind,
                                const std::string& what) {
    const CommandResult run =
        RunCommand("ffprobe -v error -count_" + what + " -select_streams " + kind +
                   ":0 -show_entries stream=nb_read_" + what + " -of csv=p=0 '" + input + "'");
    if (run.exitCode != 0) {
        return "ffprobe failed: " + run.output;
    }
    return run.output.substr(0, run.output.find_first_of(",\n"));
}

// One file made by ffmpeg for one test, in a temporary folder of its own that
// goes with the object.
class MadeMedia {
public:
    // `arguments`: ffmpeg's options and inputs, everything before the output.
    MadeMedia(const std::string& name, const std::string& arguments) {
        char folderName[] = "/tmp/qel-media-XXXXXX";
        if (mkdtemp(folderName) == nullptr) {
            made.output = "no temporary folder";
            return;
        }
        folder = folderName;
        path = folder + "/" + name;
        made = RunShell("ffmpeg -nostdin -v error " + arguments + " -y '" + path + "' 2>&1");
    }
    ~MadeMedia() {
        if (!path.empty()) {
            std::remove(path.c_str());
        }
        if (!folder.empty()) {
            rmdir(folder.c_str());
        }
    }
    MadeMedia(const MadeMedia&) = delete;
    MadeMedia& operator=(const MadeMedia&) = delete;

    bool Made() const { return made.exitCode == 0; }
    const std::string& Path() const { return path; }
    // ffmpeg's messages, for a failed assertion.
    const std::string& Output() const { return made.output; }

private:
    std::string folder;
    std::string path;
    CommandResult made;
};

}  // namespace TestMedia
