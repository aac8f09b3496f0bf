// Fuzz target: the input is what one client sends on one connection to the
// real server (HTTP parser, request object, router, JSON API and VOD
// sessions), on 127.0.0.1. The client then closes its sending side and reads
// until the server closes. Faults: a crash or sanitizer report in any server
// thread, a connection the server never finishes (10 s), and a server that
// stops answering getSystemInfo (checked every 64 inputs).
//
// A copy of a fixture at a fixed path has a session from the start, so the
// seeds can ask for its playlist and segments: its key is the MD5 of
// /tmp/qel_fuzz/clip.mp4.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/MediaServer.h"
#include "core/platform/Platform.h"

namespace {

constexpr char kClipFolder[] = "/tmp/qel_fuzz";
constexpr char kClipPath[] = "/tmp/qel_fuzz/clip.mp4";
constexpr int kAnswerTimeoutMs = 10000;
constexpr unsigned kLivenessPeriod = 64;

// Copies the fixture into place through a rename, so that several fuzzing
// processes never see a half-written clip.
void PlaceClip() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(kClipFolder, error);
    const std::string temp = std::string(kClipPath) + "." + std::to_string(getpid());
    fs::copy_file(QEL_FIXTURE_DIR "/h264_aac.mp4", temp, fs::copy_options::overwrite_existing,
                  error);
    if (error || (fs::rename(temp, kClipPath, error), error))
        std::abort();
}

class Harness {
public:
    Harness() : server(0, 0, 2) {
        Platform::StartSockets();
        PlaceClip();
        server.Initialize();
        port = server.HttpPort();
        if (port == 0)
            std::abort();
        const std::string body = std::string("{\"path\":\"") + kClipPath + "\"}";
        const std::string answer = Exchange(
            "POST /media/getMediaInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
        if (answer.find("playlist.m3u8") == std::string::npos)
            std::abort();
    }

    // Sends `request` on a new connection, closes the sending side and
    // returns everything the server wrote until it closed.
    std::string Exchange(const std::string& request) {
        const int fd = Connect();
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t wrote =
                send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                break;  // the server may close before reading everything
            sent += size_t(wrote);
        }
        shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[65536];
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        for (;;) {
            // libFuzzer's timer signals interrupt the wait; only the deadline counts.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            const int result = poll(&ready, 1, int(std::max<int64_t>(0, left.count())));
            if (result < 0 && errno == EINTR)
                continue;
            if (result != 1) {
                std::fprintf(stderr, "the server did not finish the connection (%zu bytes came)\n",
                             answer.size());
                std::abort();
            }
            const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            answer.append(buffer, size_t(got));
        }
        close(fd);
        return answer;
    }

    // A connection to the server. libFuzzer's timer signal may interrupt
    // connect; the connection then goes on being made, so it is waited for.
    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int error = 0;
        if (fd < 0) {
            error = errno;
        } else if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            error = errno == EINTR ? ConnectResult(fd) : errno;
        }
        if (error != 0) {
            std::fprintf(stderr, "cannot connect to the server: %s\n", std::strerror(error));
            std::abort();
        }
        return fd;
    }

    // The outcome of a connect that a signal interrupted: 0 once made, else
    // its error.
    static int ConnectResult(int fd) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        pollfd ready{fd, POLLOUT, 0};
        int result = 0;
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            result = poll(&ready, 1, int(std::max<int64_t>(0, left.count())));
        } while (result < 0 && errno == EINTR);
        if (result != 1)
            return result == 0 ? ETIMEDOUT : errno;
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        return error;
    }

    void CheckAlive() {
        const std::string answer =
            Exchange("GET /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (answer.compare(0, 13, "HTTP/1.1 200 ") != 0) {
            std::fprintf(stderr, "getSystemInfo no longer answered\n");
            std::abort();
        }
    }

private:
    MediaServer server;
    uint16_t port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Never destroyed: the server runs until the process ends.
    static Harness* harness = new Harness;
    static unsigned inputs = 0;
    harness->Exchange(std::string(reinterpret_cast<const char*>(data), size));
    if (++inputs % kLivenessPeriod == 0)
        harness->CheckAlive();
    return 0;
}
