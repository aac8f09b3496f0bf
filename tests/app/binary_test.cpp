// Starts the qelmediaserver binary on its fixed ports, waits for its running
// line, queries it with curl and stops it with a signal; a second instance
// beside it says that the port is taken and exits.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#ifndef QEL_SERVER_BINARY
#error "QEL_SERVER_BINARY must name the qelmediaserver executable"
#endif

namespace {

const char kRunningLine[] = "QelMediaServer is running\n";
const char kPortTakenLine[] =
    "QelMediaServer cannot start: port 8064 is in use by another program\n";

// The child process with its standard output on a pipe; killed and reaped if
// the test ends early.
class ServerProcess {
public:
    // `withErrors`: standard error goes into the same pipe.
    bool Start(bool withErrors = false) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            if (withErrors)
                dup2(pipeFds[1], STDERR_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execl(QEL_SERVER_BINARY, QEL_SERVER_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        output = pipeFds[0];
        return pid > 0;
    }

    // Reads standard output until `text` has appeared or the deadline passes.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            seen.append(chunk, size_t(n));
        }
        return true;
    }

    // Sends `signal` and waits (bounded) for the exit; returns the wait status
    // or -1 when the process did not end in time.
    int Stop(int signal, std::chrono::seconds limit) {
        kill(pid, signal);
        return WaitForExit(limit);
    }

    // Waits (bounded) for the process to end by itself; the wait status, or -1.
    int WaitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }

    const std::string& Seen() const { return seen; }

private:
    pid_t pid = -1;
    int output = -1;
    std::string seen;
};

std::string RunCommand(const std::string& command) {
    std::string result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.append(chunk, n);
    pclose(pipe);
    return result;
}

// True when TCP 8064 can be bound right now (as the server binds it).
bool HttpPortIsFree() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8064);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// Starts the binary and waits for its running line. Programs outside this
// test run (other checkouts on the machine) may hold the port for a while, so
// a start that could not bind is retried, within a bound. Returns null when
// no start succeeded; `log` collects what failed starts printed.
std::unique_ptr<ServerProcess> StartListening(std::string* log) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!HttpPortIsFree()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        auto server = std::make_unique<ServerProcess>();
        if (!server->Start())
            return nullptr;
        // Nothing may come before the running line: a bind failure is printed there.
        if (server->WaitForOutput(kRunningLine, std::chrono::seconds(20)) &&
            server->Seen() == kRunningLine)
            return server;
        *log += server->Seen();
    }
    return nullptr;
}

TEST(QelMediaServerBinary, RunsAnswersAndStopsCleanlyOnSignal) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        std::string log;
        const std::unique_ptr<ServerProcess> server = StartListening(&log);
        ASSERT_TRUE(server) << "output of failed starts: " << log;

        const std::string info = RunCommand(
            "curl -s --max-time 10 -o - -w ' %{http_code} %{content_type}' "
            "http://127.0.0.1:8064/system/getSystemInfo");
        EXPECT_NE(info.find("\"appVersion\":\"" QEL_APP_VERSION "\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"listeningPort\":8064,"), std::string::npos) << info;
        EXPECT_NE(info.find("} 200 application/json;charset=UTF-8"), std::string::npos) << info;

        const std::string listing = RunCommand(
            "curl -s --max-time 10 -w ' %{http_code}' -d '{\"path\":\"/\"}' "
            "http://127.0.0.1:8064/system/getDirectoryContent");
        EXPECT_EQ(listing.rfind("{\"status\":200,\"data\":[", 0), 0u) << listing;
        EXPECT_EQ(listing.substr(listing.size() - 4), " 200") << listing;

        const std::string head = RunCommand("curl -s --max-time 10 -i http://127.0.0.1:8064/");
        EXPECT_EQ(head.rfind("HTTP/1.1 404 \r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Server: orlandewerk\r\n"), std::string::npos) << head;

        const int status = server->Stop(signal, std::chrono::seconds(20));
        ASSERT_NE(status, -1) << "did not stop";
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// The second copy cannot listen: one line says why, instead of the running
// line, and it exits with code 1 while the first one serves on.
TEST(QelMediaServerBinary, SecondInstanceSaysThePortIsTakenAndExits) {
    std::string log;
    const std::unique_ptr<ServerProcess> first = StartListening(&log);
    ASSERT_TRUE(first) << "output of failed starts: " << log;

    ServerProcess second;
    ASSERT_TRUE(second.Start(true));
    const int status = second.WaitForExit(std::chrono::seconds(20));
    ASSERT_NE(status, -1) << "the second instance did not end";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    second.WaitForOutput(kPortTakenLine, std::chrono::seconds(5));
    EXPECT_EQ(second.Seen(), kPortTakenLine);

    const std::string info = RunCommand(
        "curl -s --max-time 10 -o /dev/null -w '%{http_code}' "
        "http://127.0.0.1:8064/system/getSystemInfo");
    EXPECT_EQ(info, "200");
    const int firstStatus = first->Stop(SIGTERM, std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(firstStatus)) << firstStatus;
    EXPECT_EQ(WEXITSTATUS(firstStatus), 0);
}

}  // namespace
