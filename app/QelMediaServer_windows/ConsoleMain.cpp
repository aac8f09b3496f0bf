// qelmediaserver-console.exe: the media server without a window, for
// services and scripts. Prints "QelMediaServer is running" a second after
// start-up and runs until Ctrl+C, Ctrl+Break or the console closes; then it
// stops the server and exits with code 0. A server that cannot start (its
// HTTP port taken) says why in one line on standard error, exit code 1.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <utility>

#include "app/MediaServer.h"
#include "app/ServerConfig.h"
#include "core/platform/Platform.h"

namespace {

constexpr DWORD kRunningLineDelayMs = 1000;
constexpr int kStartupFailedExitCode = 1;

HANDLE stopEvent;

// Runs on a thread of its own when the console sends a control event.
BOOL WINAPI OnConsoleControl(DWORD /*type*/) {
    SetEvent(stopEvent);
    return TRUE;
}

}  // namespace

int main() {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    Platform::StartSockets();
    MediaServer& server = MediaServer::Instance();
    ServerConfig config;
    ReadServerConfigFile(Platform::ConfigFilePath(), false, &config, std::cerr);
    server.Configure(std::move(config));
    if (!server.Initialize()) {
        std::fprintf(stderr, "%s\n", server.StartupFailure().c_str());
        server.Stop();
        return kStartupFailedExitCode;
    }

    if (WaitForSingleObject(stopEvent, kRunningLineDelayMs) == WAIT_TIMEOUT) {
        std::printf("QelMediaServer is running\n");
        std::fflush(stdout);
        WaitForSingleObject(stopEvent, INFINITE);
    }

    server.Stop();
    return 0;
}
