// A flood of getMediaInfo requests for distinct long paths that do not open,
// from keep-alive clients, against a server process whose resident memory is
// read from /proc: however many paths it is sent, it keeps no more than the
// budget of remembered paths. (Linux: /proc, fork.)

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/vod/SessionBounds.h"
#include "tests/support/TestHttpClient.h"

#ifndef QEL_VOD_TEST_SERVER
#error "QEL_VOD_TEST_SERVER must name the vod_test_server executable"
#endif

namespace {

using TestHttp::RawConnection;
using TestHttp::RawResponse;

// vod_test_server in a child process: its port, read from its first line; it
// stops when its standard input closes (or after its own time limit).
class ServerProcess {
public:
    ServerProcess() {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            close(input[1]);
            close(output[0]);
            execl(QEL_VOD_TEST_SERVER, QEL_VOD_TEST_SERVER, "60", "2", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        toServer = input[1];
        fromServer = output[0];
        port = ReadPort();
    }
    ~ServerProcess() {
        if (toServer >= 0)
            close(toServer);
        if (fromServer >= 0)
            close(fromServer);
        if (pid <= 0)
            return;
        for (int waited = 0; waited < 100; ++waited) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Resident memory now, from /proc/<pid>/status; 0 when unreadable.
    uint64_t ResidentBytes() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
        }
        return 0;
    }

    uint16_t port = 0;

private:
    uint16_t ReadPort() {
        std::string seen;
        while (seen.find('\n') == std::string::npos) {
            pollfd p{fromServer, POLLIN, 0};
            char chunk[64];
            if (poll(&p, 1, 10000) <= 0)
                return 0;
            const ssize_t n = read(fromServer, chunk, sizeof chunk);
            if (n <= 0)
                return 0;
            seen.append(chunk, size_t(n));
        }
        return seen.rfind("port ", 0) == 0 ? uint16_t(std::atoi(seen.c_str() + 5)) : 0;
    }

    pid_t pid = -1;
    int toServer = -1;
    int fromServer = -1;
};

// One keep-alive connection that posts getMediaInfo requests one after the
// other and reads each answer by its Content-Length.
class MediaInfoClient {
public:
    explicit MediaInfoClient(uint16_t port) : port(port) { connected = connection.Connect(port); }

    RawResponse Ask(const std::string& path) {
        const std::string body = "{\"path\":\"" + path + "\"}";
        if (!connected || !connection.Send("POST /media/getMediaInfo HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(port) +
                                           "\r\nContent-Type: application/json\r\n"
                                           "Content-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body))
            return RawResponse();
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore())
                return RawResponse();
        }
        RawResponse answer = TestHttp::ParseResponse(pending.substr(0, headEnd + 4));
        const size_t length = size_t(std::atol(answer.Header("Content-Length").c_str()));
        while (pending.size() < headEnd + 4 + length) {
            if (!ReadMore())
                return RawResponse();
        }
        answer.body = pending.substr(headEnd + 4, length);
        pending.erase(0, headEnd + 4 + length);
        return answer;
    }

private:
    bool ReadMore() {
        const std::string more = connection.ReadSome(16384);
        pending += more;
        return !more.empty();
    }

    const uint16_t port;
    RawConnection connection;
    bool connected = false;
    std::string pending;
};

// A path of `bytes` bytes that names nothing, distinct for each `client` and `n`.
std::string MissingPath(int client, int n, size_t bytes) {
    std::string path = "/nonexistent/" + std::to_string(client) + "/" + std::to_string(n) + "/";
    path.resize(bytes, 'p');
    return path + ".mp4";
}

TEST(SessionFlood, DistinctLongPathsThatDoNotOpenDoNotGrowTheServer) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory aside (its quarantine): the server's
    // resident size then says nothing of what it holds.
    GTEST_SKIP() << "resident size is the sanitizer's under AddressSanitizer";
#endif
    ServerProcess server;
    ASSERT_NE(0, server.port);
    constexpr int kClients = 4;
    constexpr int kRequests = 2500;  // each; every other path is over the length bound

    // The connections and the first answers settle what the server holds.
    std::vector<std::unique_ptr<MediaInfoClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<MediaInfoClient>(server.port));
        for (int n = 0; n < 100; ++n)
            ASSERT_EQ(200, clients.back()->Ask(MissingPath(c, -n - 1, 4000)).status);
    }
    const uint64_t before = server.ResidentBytes();
    ASSERT_GT(before, 0u);

    std::atomic<int> wrong{0};
    std::atomic<int> running{kClients};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            for (int n = 0; n < kRequests; ++n) {
                const RawResponse answer =
                    clients[c]->Ask(MissingPath(c, n, n % 2 == 0 ? 4000 : 9000));
                if (answer.status != 200 || !answer.body.empty())
                    ++wrong;
            }
            --running;
        });
    }
    uint64_t most = before;
    while (running > 0) {
        most = std::max(most, server.ResidentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& thread : threads)
        thread.join();
    most = std::max(most, server.ResidentBytes());

    EXPECT_EQ(0, wrong.load());
    EXPECT_LT(most - before, SessionBounds::kRememberedPathBudgetBytes)
        << "resident " << before << " bytes before, at most " << most << " during the flood";
}

}  // namespace
