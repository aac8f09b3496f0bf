/*
 * Performs one blocking HTTP request against a loopback port and parses the reply. HttpExchange
 * composes the request text, Exchange carries it over a fresh socket, and Parse turns the raw
 * bytes into an HttpAnswer. Failures travel as an empty string, which Parse turns into status 0.
 */
#include "HttpGet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

std::vector<std::string> HttpAnswer::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            values.push_back(header.second);
        }
    }
    return values;
}

namespace {

std::string Exchange(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return std::string();
    }
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string raw;
    // The whole request must go out in a single send; a short count is treated as failure and
    // leaves raw empty. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char chunk[65536];
        ssize_t got;
        // Stops at end of stream, error or timeout, keeping the bytes already received.
        while ((got = recv(fd, chunk, sizeof chunk, 0)) > 0) {
            raw.append(chunk, size_t(got));
        }
    }
    close(fd);
    return raw;
}

HttpAnswer Parse(const std::string& raw) {
    HttpAnswer answer;
    const size_t headEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) {
        return answer;
    }
    // Skips the 9 characters of "HTTP/1.1 "; atoi stops at the next non-digit, so "404 Not Found"
    // gives 404.
    answer.status = std::atoi(raw.c_str() + 9);
    size_t line = raw.find("\r\n") + 2;
    // The last header's CRLF is at headEnd itself, so line then becomes headEnd + 2 and the loop
    // ends. With no headers it starts there and never runs.
    while (line < headEnd) {
        const size_t next = raw.find("\r\n", line);
        const std::string text = raw.substr(line, next - line);
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            size_t value = colon + 1;
            while (value < text.size() && text[value] == ' ') {
                ++value;
            }
            answer.headers.emplace_back(text.substr(0, colon), text.substr(value));
        }
        line = next + 2;
    }
    answer.body = raw.substr(headEnd + 4);
    return answer;
}

}  // namespace

HttpAnswer HttpExchange(uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body, const std::string& host) {
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    request += "Host: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\n";
    // Exchange reads until the peer closes, so without this a server keeping the connection open
    // would stall it until the timeout.
    request += "Connection: close\r\n";
    if (!body.empty()) {
        request += "Content-Type: application/json\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    return Parse(Exchange(port, request));
}
