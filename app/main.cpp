// qelmediaserver: runs the media server in the foreground until SIGINT or
// SIGTERM, then stops it and exits with code 0, sharing what the
// configuration file and --share name. When the server cannot start (its
// HTTP port is taken) it says why in one line on standard error and exits
// with code 1. --help and --version only print (see app/CommandLine.h).

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/CommandLine.h"
#include "app/MediaServer.h"
#include "core/platform/Platform.h"

namespace {

// Delay between start and the "running" line.
constexpr std::chrono::milliseconds kRunningLineDelay(1000);
// The server could not start (its port is taken, say).
constexpr int kStartupFailedExitCode = 1;

// Waits for a signal of `signals` until `deadline`; returns it, or 0 when the
// deadline passed first.
int WaitForSignalUntil(const sigset_t& signals, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return 0;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{time_t(nanos / 1000000000), long(nanos % 1000000000)};
        const int signal = sigtimedwait(&signals, nullptr, &timeout);
        if (signal > 0)
            return signal;
        if (errno != EINTR && errno != EAGAIN)
            return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine::Outcome options =
        CommandLine::Handle(CommandLine::Program::Server, argc, argv, std::cout, std::cerr);
    if (!options.run)
        return options.exitCode;

    const auto start = std::chrono::steady_clock::now();

    // Block the stop signals before any thread exists, so that every thread
    // inherits the mask and they are taken only by the waits below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Platform::StartSockets();
    Platform::TuneMemoryAllocator();
    MediaServer& server = MediaServer::Instance();
    server.Configure(options.config);
    if (!server.Initialize()) {
        // Said instead of the running line: a server that cannot listen must
        // not look like one that runs.
        std::fprintf(stderr, "%s\n", server.StartupFailure().c_str());
        server.Stop();
        return kStartupFailedExitCode;
    }

    if (WaitForSignalUntil(stopSignals, start + kRunningLineDelay) == 0) {
        std::printf("QelMediaServer is running\n");
        std::fflush(stdout);
        int signal = 0;
        while (sigwait(&stopSignals, &signal) != 0) {
        }
    }

    server.Stop();
    return 0;
}
