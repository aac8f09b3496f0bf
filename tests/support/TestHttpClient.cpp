/*
 * Sends HTTP requests over a loopback TCP socket and splits the raw answer into status line,
 * headers and body. The full Exchange builds the request text and hands it to the shorter one,
 * which connects, sends, reads until the peer closes and parses what arrived. A failure to connect
 * or send yields a default response whose received flag is false. RawConnection can also be driven
 * step by step, with Connect before the calls that send or read.
 */
#include "tests/support/TestHttpClient.h"

#include <cctype>
#include <cstdlib>

#include "tests/support/TestSockets.h"

namespace TestHttp {

namespace {

// A guard against a server that hangs, not a measure of speed: under
// ThreadSanitizer on a busy machine a segment cut behind sixteen others on
// the same file has been seen to pause for over ten seconds.
constexpr int kTimeoutMs = 60000;

// The length check comes first so that indexing b by a's positions stays in range.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, hence the casts for bytes above
        // 127.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> RawResponse::HeaderValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (SameIgnoringCase(header.first, name)) {
            values.push_back(header.second);
        }
    }
    return values;
}

std::string RawResponse::Header(const std::string& name) const {
    std::vector<std::string> values = HeaderValues(name);
    return values.empty() ? std::string() : values.front();
}

// Also closes a socket whose connect failed, since Connect stores fd before trying.
RawConnection::~RawConnection() {
    if (fd >= 0) {
        TestSockets::Close(fd);
    }
}

bool RawConnection::Connect(uint16_t port, int receiveBuffer) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    // Set before connect, because TCP settles its window scaling during the handshake.
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                   sizeof(receiveBuffer));
    }
    TestSockets::SetTimeouts(fd, kTimeoutMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

bool RawConnection::Send(const std::string& bytes) {
    size_t sent = 0;
    // A send may take only part of the data: of 10 bytes, if 6 go out, the next call starts at
    // offset 6 with 4 left. Empty input succeeds without a call.
    while (sent < bytes.size()) {
        const long n = Platform::SendNoSignal(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string RawConnection::ReadUntilClose() {
    std::string data;
    char chunk[16384];
    while (true) {
        const auto n = recv(fd, chunk, sizeof(chunk), 0);
        // End of stream, an error and a timeout all end the loop alike, and the bytes gathered so
        // far are still returned.
        if (n <= 0) {
            break;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

std::string RawConnection::ReadSome(size_t atMost) {
    std::string data(atMost, '\0');
    const auto n = recv(fd, &data[0], atMost, 0);
    // Trims the buffer to what one recv delivered, which can be less than atMost even if more is
    // on its way.
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return data;
}

// Takes one byte off the stream if data is waiting and then returns false, so read pending data
// first. A connection reset counts as closed; a timeout does not.
bool RawConnection::SeesClose() {
    char byte;
    const auto n = recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && TestSockets::LastError() == TestSockets::kConnectionReset);
}

std::string BuildRequest(uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body, const std::vector<std::string>& extraHeaders,
                         const std::string& host) {
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    request += "Host: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\n";
    request += "Connection: close\r\n";
    if (!body.empty()) {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    for (const std::string& line : extraHeaders) {
        request += line + "\r\n";
    }
    // The last header line already ends in CRLF, so this second one forms the blank line that ends
    // the header block.
    return request + "\r\n" + body;
}

RawResponse ParseResponse(const std::string& raw) {
    RawResponse response;
    size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return response;
    }
    std::string head = raw.substr(0, headEnd);
    response.body = raw.substr(headEnd + 4);

    size_t lineEnd = head.find("\r\n");
    response.statusLine = head.substr(0, lineEnd);
    // "HTTP/<version> <code> <reason>"
    size_t codeStart = response.statusLine.find(' ');
    size_t codeEnd = response.statusLine.find(' ', codeStart + 1);
    // The second space is required even when the reason is empty: "HTTP/1.1 200 " passes, while
    // "HTTP/1.1 200" returns here with received false, though statusLine and body are already
    // filled.
    if (response.statusLine.compare(0, 5, "HTTP/") != 0 || codeStart == std::string::npos ||
        codeEnd == std::string::npos) {
        return response;
    }
    response.status = std::atoi(response.statusLine.substr(codeStart + 1).c_str());
    response.reason = response.statusLine.substr(codeEnd + 1);

    // lineEnd is the CRLF before the next header line; it is npos after the last one, or from the
    // start when there are no headers.
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        // Splits at the first colon only, so "Host: a:80" gives "Host" and "a:80". Lines without a
        // colon are skipped.
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        size_t valueStart = line.find_first_not_of(' ', colon + 1);
        response.headers.emplace_back(line.substr(0, colon), valueStart == std::string::npos
                                                                 ? std::string()
                                                                 : line.substr(valueStart));
    }
    response.received = true;
    return response;
}

RawResponse Exchange(uint16_t port, const std::string& request) {
    RawConnection connection;
    if (!connection.Connect(port) || !connection.Send(request)) {
        return RawResponse();
    }
    return ParseResponse(connection.ReadUntilClose());
}

RawResponse Exchange(uint16_t port, const std::string& method, const std::string& target,
                     const std::string& body, const std::vector<std::string>& extraHeaders,
                     const std::string& host) {
    return Exchange(port, BuildRequest(port, method, target, body, extraHeaders, host));
}

}  // namespace TestHttp
