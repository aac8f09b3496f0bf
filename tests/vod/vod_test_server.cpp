// A whole server on free ports for out-of-process clients (the browser test,
// the HTTP benchmarks): prints "port <n>" on one line once it listens, then
// serves until its standard input closes or its time limit passes, and stops
// cleanly.
//
//   vod_test_server [limit-seconds (300)] [http-workers (2)]
//
// With QEL_LIBRARY_READING=1 in the environment every sample is read through
// the library's packet reader, none straight from the file (for benchmarks
// comparing the two).

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/MediaServer.h"
#include "core/media/QELMP4Demuxer.h"
#include "core/platform/Platform.h"

int main(int argc, char** argv) {
    // Seconds after which the server ends by itself, whatever the client does.
    const int limitSeconds = argc > 1 ? std::atoi(argv[1]) : 300;
    const int workers = argc > 2 ? std::atoi(argv[2]) : 2;
    const char* libraryReading = std::getenv("QEL_LIBRARY_READING");
    if (libraryReading != nullptr && std::string(libraryReading) == "1")
        QELMP4Demuxer::SetDirectReading(false);
    Platform::StartSockets();
    Platform::TuneMemoryAllocator();
    MediaServer server(0, 0, static_cast<uint16_t>(workers > 0 ? workers : 2));
    server.Initialize();
    std::cout << "port " << server.HttpPort() << std::endl;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&input, 1, 200) > 0) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0) {
                break;  // the client closed our input: done
            }
        }
    }
    server.Stop();
    return 0;
}
