#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A minimal HTTP/1.x client over plain TCP sockets on 127.0.0.1, shared by the
// tests that talk to a real server, so that they see the exact status line,
// header lines and body bytes the server sends.
namespace TestHttp {

// One HTTP response exactly as it came over the wire.
struct RawResponse {
    bool received = false;   // false: no connection or no parseable status line and header block
    std::string statusLine;  // without the CRLF, e.g. "HTTP/1.1 200 "
    int status = 0;
    std::string reason;                                        // the text after "HTTP/1.1 <code> "
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;                                          // every byte after the header block

    // Every value of the header `name` (case-insensitive), in order.
    std::vector<std::string> HeaderValues(const std::string& name) const;
    // The first value of `name`, or "" when absent.
    std::string Header(const std::string& name) const;
};

// A blocking TCP connection to 127.0.0.1 with 10-second send/receive timeouts,
// so that a test never hangs on a silent server.
class RawConnection {
public:
    RawConnection() = default;
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False when the connection is refused or times out. A `receiveBuffer`
    // above 0 sets the socket's receive buffer size first (a small one makes a
    // client that stops reading hold the server back sooner).
    bool Connect(uint16_t port, int receiveBuffer = 0);
    bool Send(const std::string& bytes);
    // Reads until the peer closes the connection (or the timeout strikes).
    std::string ReadUntilClose();
    // One read of at most `atMost` bytes; "" when the peer closed, failed or
    // sent nothing before the timeout.
    std::string ReadSome(size_t atMost);
    // True when the peer has closed the connection (reads end of stream).
    bool SeesClose();

private:
    int fd = -1;
};

// "<method> <target> HTTP/1.1" with Host "127.0.0.1:<port>" (or `host` when not
// empty), "Connection: close", a Content-Length when `body` is not empty, then
// `extraHeaders` (each a full "Name: value" line without CRLF), then the body.
std::string BuildRequest(uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body = std::string(),
                         const std::vector<std::string>& extraHeaders = {},
                         const std::string& host = std::string());

// Splits the raw bytes of a response into status line, headers and body.
RawResponse ParseResponse(const std::string& raw);

// Connects, sends `request` verbatim, reads the answer until close, parses it.
RawResponse Exchange(uint16_t port, const std::string& request);

// Exchange of the request that BuildRequest makes from these arguments.
RawResponse Exchange(uint16_t port, const std::string& method, const std::string& target,
                     const std::string& body = std::string(),
                     const std::vector<std::string>& extraHeaders = {},
                     const std::string& host = std::string());

}  // namespace TestHttp
