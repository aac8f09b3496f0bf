#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A minimal HTTP/1.x client over a plain TCP socket on 127.0.0.1, so that
// tests see the exact status line and header lines the server sends.
namespace AppTest {

struct RawResponse {
    bool ok = false;         // a complete status line and header block arrived
    std::string statusLine;  // without the line end, e.g. "HTTP/1.1 404 "
    int status = 0;
    std::string reason;                    // the text after "<code> "
    std::vector<std::string> headerLines;  // "Name: value", in order
    std::string body;

    // Values of every header with this name (case-insensitive), in order.
    std::vector<std::string> Header(const std::string& name) const;
};

// Sends `request` verbatim and reads until the server closes the connection
// or Content-Length bytes of body arrived (10 s receive timeout).
RawResponse Exchange(uint16_t port, const std::string& request);

// "<method> <target> HTTP/1.1" with Host 127.0.0.1:<port>, Connection: close,
// Content-Length when there is a body, then `extraHeaders` (full lines).
std::string BuildRequest(uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body,
                         const std::vector<std::string>& extraHeaders = {});

}  // namespace AppTest
