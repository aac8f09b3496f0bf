// The HTTP layer alone: a real HttpServer on a free loopback port with a
// handler that answers "ok", and a plain socket client.
//
// BM_IdleServerRequest: the server sits idle for a while before each timed
// request (new connection, request, answer, close), which is what a single
// request to a quiet server costs. Workers wait in their event loop, so no
// polling period shows up here.
// BM_KeepAliveRequests: back-to-back requests on one keep-alive connection.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/network/HttpServer.h"

namespace {

constexpr uint16_t kWorkers = 4;
constexpr std::chrono::milliseconds kIdleSpell(20);

std::unique_ptr<Network::HttpServer> StartServer() {
    return std::make_unique<Network::HttpServer>(
        "127.0.0.1", 0, kWorkers,
        [](std::shared_ptr<Network::IHttpRequest> request, void*) {
            request->SetResponseString("ok");
        },
        nullptr, std::vector<Network::RequestType>{Network::Get});
}

int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads one answer whose body is "ok" (the head ends with CRLF CRLF).
bool ReadAnswer(int fd) {
    std::string data;
    char chunk[4096];
    while (data.find("\r\n\r\nok") == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            return false;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

void BM_IdleServerRequest(benchmark::State& state) {
    auto server = StartServer();
    const std::string request =
        "GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(kIdleSpell);
        state.ResumeTiming();
        int fd = Connect(server->GetPort());
        if (fd < 0 || send(fd, request.data(), request.size(), 0) < 0 || !ReadAnswer(fd)) {
            state.SkipWithError("request failed");
        }
        close(fd);
    }
}
BENCHMARK(BM_IdleServerRequest)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

void BM_KeepAliveRequests(benchmark::State& state) {
    auto server = StartServer();
    int fd = Connect(server->GetPort());
    const std::string request = "GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto _ : state) {
        if (send(fd, request.data(), request.size(), 0) < 0 || !ReadAnswer(fd)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeepAliveRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
