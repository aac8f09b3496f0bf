#pragma once

// nginx with proxy_cache in front of a server on 127.0.0.1, as a test starts
// it: its own folder for the configuration, the cache, the temporary files,
// the pid and the logs; one process (no master), killed with the test
// process if that dies first, and stopped when the object goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/TestHttpClient.h"

namespace TestNginx {

// One line of the access log: "<port> <uri> <status> <cache status> <upstream status>".
struct LogLine {
    uint16_t port = 0;
    std::string uri;
    int status = 0;
    std::string cacheStatus;     // MISS, HIT, EXPIRED, REVALIDATED, ... or "-"
    std::string upstreamStatus;  // "-" when the origin was not asked
};

// A port that was free a moment ago on 127.0.0.1 (0 when none could be had).
inline uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// The body of `response`, its chunked transfer coding taken off (nginx sends
// an answer whose length the origin did not tell in chunks).
inline std::string Body(const TestHttp::RawResponse& response) {
    if (response.Header("Transfer-Encoding") != "chunked") {
        return response.body;
    }
    std::string body;
    size_t at = 0;
    for (;;) {
        const size_t lineEnd = response.body.find("\r\n", at);
        if (lineEnd == std::string::npos) {
            return body;
        }
        const size_t size = std::stoul(response.body.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0) {
            return body;
        }
        body.append(response.body, lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

class Proxy {
public:
    // `servers`: the server blocks, each with "@PORT@" where its listening
    // port goes and "@ORIGIN@" for the origin's; `zones` the cache zones, each
    // in a folder of its own.
    Proxy(const std::vector<std::string>& servers, const std::vector<std::string>& zones,
          uint16_t origin) {
        char name[] = "/tmp/qel-nginx-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            problem = "no temporary folder";
            return;
        }
        folder = name;
        // Another program may take a free port before nginx binds it: try
        // again on others.
        for (int attempt = 0; attempt < 3 && !Start(servers, zones, origin); ++attempt) {
        }
    }
    ~Proxy() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    bool Running() const { return pid > 0; }
    // Why it does not run: nginx's own messages.
    const std::string& Problem() const { return problem; }
    uint16_t Port(size_t server) const { return ports.at(server); }

    std::vector<LogLine> AccessLog() const {
        std::vector<LogLine> lines;
        std::ifstream in(folder + "/access.log");
        LogLine line;
        while (in >> line.port >> line.uri >> line.status >> line.cacheStatus >>
               line.upstreamStatus) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    bool Start(const std::vector<std::string>& servers, const std::vector<std::string>& zones,
               uint16_t origin) {
        ports.clear();
        std::ostringstream config;
        config << "daemon off;\nmaster_process off;\npid " << folder << "/nginx.pid;\n"
               << "error_log " << folder << "/error.log notice;\n"
               << "events { worker_connections 64; }\nhttp {\n"
               << "  log_format cache '$server_port $request_uri $status "
                  "$upstream_cache_status $upstream_status';\n"
               << "  access_log " << folder << "/access.log cache;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            config << "  " << kind << "_temp_path " << folder << "/" << kind << ";\n";
        }
        for (const std::string& zone : zones) {
            config << "  proxy_cache_path " << folder << "/cache-" << zone << " keys_zone=" << zone
                   << ":1m;\n";
        }
        for (std::string server : servers) {
            ports.push_back(FreePort());
            Replace(&server, "@PORT@", std::to_string(ports.back()));
            Replace(&server, "@ORIGIN@", std::to_string(origin));
            config << server << "\n";
        }
        config << "}\n";
        std::ofstream(folder + "/nginx.conf") << config.str();

        const std::string prefix = folder + "/";
        const std::string file = folder + "/nginx.conf";
        const std::string early = folder + "/error.log";
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const char* arguments[] = {"nginx",      "-p", prefix.c_str(), "-c",
                                       file.c_str(), "-e", early.c_str(),  nullptr};
            execvp("nginx", const_cast<char* const*>(arguments));
            execv("/usr/sbin/nginx", const_cast<char* const*>(arguments));
            _exit(127);
        }
        if (pid < 0) {
            problem = "fork failed";
            return false;
        }
        // Ready once every port answers; gone if nginx ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                std::ifstream log(early);
                problem = std::string(std::istreambuf_iterator<char>(log), {});
                if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
                    problem = "nginx not found (scripts/install-deps.sh test installs it)";
                }
                return false;
            }
            bool all = true;
            for (uint16_t port : ports) {
                TestHttp::RawConnection probe;
                all = all && probe.Connect(port);
            }
            if (all) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        problem = "nginx did not listen in time";
        Stop();
        return false;
    }

    void Stop() {
        if (pid <= 0) {
            return;
        }
        kill(pid, SIGTERM);
        for (int wait = 0; wait < 250; ++wait) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    static void Replace(std::string* text, const std::string& from, const std::string& to) {
        for (size_t at = text->find(from); at != std::string::npos;
             at = text->find(from, at + to.size())) {
            text->replace(at, from.size(), to);
        }
    }

    std::string folder;
    std::vector<uint16_t> ports;
    pid_t pid = -1;
    std::string problem;
};

}  // namespace TestNginx
