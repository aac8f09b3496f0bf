#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A blocking HTTP/1.1 exchange with 127.0.0.1 (Connection: close, 10-second
// socket timeouts) that keeps the response exactly as it arrived.
struct HttpAnswer {
    int status = 0;                                            // 0 when nothing parseable came back
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;

    // Every value of `name` (case-insensitive), in order.
    std::vector<std::string> Values(const std::string& name) const;
};

// Sends `method` `target` with Host "127.0.0.1:<port>" (or `host` when not
// empty) and the body, if any, as JSON.
HttpAnswer HttpExchange(uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = std::string(),
                        const std::string& host = std::string());
