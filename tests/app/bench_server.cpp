// A MediaServer on a free port for benchmarks and page checks, sharing the
// folders its arguments name (none: every drive): prints "port <n>" once it
// listens and runs until SIGINT or SIGTERM. The qelmediaserver binary itself
// always takes the fixed ports, which other programs on the machine may use.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/MediaServer.h"
#include "core/platform/Platform.h"

int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Platform::StartSockets();
    Platform::TuneMemoryAllocator();
    MediaServer server(0, 0, 4);
    server.Configure(ServerConfig{std::vector<std::string>(argv + 1, argv + argc), {}});
    server.Initialize();
    if (server.HttpPort() == 0)
        return 1;
    std::printf("port %u\n", unsigned(server.HttpPort()));
    std::fflush(stdout);

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    server.Stop();
    return 0;
}
