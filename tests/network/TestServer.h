#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/network/HttpServer.h"
#include "tests/support/TestHttpClient.h"

namespace NetworkTest {

// A real HttpServer on 127.0.0.1 with a free port, stopped and joined when the
// object goes out of scope.
class TestServer {
public:
    explicit TestServer(Network::RequestHandler handler, uint16_t workers = 2,
                        void* context = nullptr)
        : server("127.0.0.1", 0, workers, handler, context, {Network::Get, Network::Post}) {}

    uint16_t Port() const { return server.GetPort(); }
    size_t HandlerThreads() const { return server.HandlerThreadCount(); }

    TestHttp::RawResponse Send(const std::string& method, const std::string& target,
                               const std::string& body = std::string(),
                               const std::vector<std::string>& extraHeaders = {}) const {
        return TestHttp::Exchange(Port(), method, target, body, extraHeaders);
    }

private:
    Network::HttpServer server;
};

}  // namespace NetworkTest
