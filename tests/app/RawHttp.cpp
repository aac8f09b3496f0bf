/*
 * Each exchange opens its own loopback connection, sends the request and collects bytes until the
 * answer is complete or reading stops. The head is parsed twice: once into a scratch object, to
 * learn the body length while reading, and once into the result. Failures raise no exception; they
 * show as a response whose ok is still false.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <strings.h>
#include <cstdlib>

namespace AppTest {
namespace {

class Socket {
public:
    Socket() : fd(socket(AF_INET, SOCK_STREAM, 0)) {}
    ~Socket() {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor a second time, so copying is ruled out.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // send may take just part of the data, so the loop goes on from the offset reached.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool ParseHead(const std::string& head, RawResponse* response) {
    size_t lineEnd = head.find("\r\n");
    response->statusLine = head.substr(0, lineEnd);
    const std::string& line = response->statusLine;
    // The offsets rest on a one-digit minor version: in "HTTP/1.1 404 " the space is at 8, the
    // code at 9 to 11 and the reason starts at 13. That line has exactly 13 characters and gives
    // an empty reason; without its final space it is rejected.
    if (line.size() < 13 || line.compare(0, 5, "HTTP/") != 0 || line[8] != ' ')
        return false;
    response->status = std::atoi(line.substr(9, 3).c_str());
    response->reason = line.size() > 13 ? line.substr(13) : "";
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        lineEnd = head.find("\r\n", pos);
        // The caller cuts the head off before the blank line, so the last header has no line end
        // of its own.
        if (lineEnd == std::string::npos)
            lineEnd = head.size();
        if (lineEnd > pos)
            response->headerLines.push_back(head.substr(pos, lineEnd - pos));
        pos = lineEnd + 2;
    }
    return true;
}

}  // namespace

std::vector<std::string> RawResponse::Header(const std::string& name) const {
    std::vector<std::string> values;
    for (const std::string& line : headerLines) {
        const size_t colon = line.find(':');
        // Comparing the colon's position with the name's length first makes this a whole-name
        // match, and a line without a colon can't match.
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            size_t start = colon + 1;
            while (start < line.size() && line[start] == ' ')
                ++start;
            values.push_back(line.substr(start));
        }
    }
    return values;
}

RawResponse Exchange(uint16_t port, const std::string& request) {
    RawResponse response;
    Socket sock;
    if (sock.fd < 0)
        return response;
    timeval timeout{10, 0};
    setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return response;
    if (!SendAll(sock.fd, request))
        return response;

    std::string received;
    char chunk[16384];
    size_t headEnd = std::string::npos;
    long contentLength = -1;
    for (;;) {
        const ssize_t n = recv(sock.fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        received.append(chunk, size_t(n));
        if (headEnd == std::string::npos) {
            // The search covers everything received so far, because the blank line may be split
            // between two reads.
            headEnd = received.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                // Parsing into the final response here would list its headers twice, since
                // ParseHead appends.
                RawResponse head;
                if (ParseHead(received.substr(0, headEnd), &head)) {
                    const auto lengths = head.Header("Content-Length");
                    if (!lengths.empty())
                        contentLength = std::atol(lengths[0].c_str());
                }
            }
        }
        // Without a Content-Length the value stays -1, and reading ends on close, error or timeout
        // instead.
        if (headEnd != std::string::npos && contentLength >= 0 &&
            received.size() >= headEnd + 4 + size_t(contentLength))
            break;
    }
    if (headEnd == std::string::npos)
        return response;
    response.ok = ParseHead(received.substr(0, headEnd), &response);
    response.body = received.substr(headEnd + 4);
    if (contentLength >= 0 && response.body.size() > size_t(contentLength))
        response.body.resize(size_t(contentLength));
    return response;
}

std::string BuildRequest(uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body, const std::vector<std::string>& extraHeaders) {
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += "Connection: close\r\n";
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const std::string& line : extraHeaders)
        request += line + "\r\n";
    request += "\r\n";
    return request + body;
}

}  // namespace AppTest
