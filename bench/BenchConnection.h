// One keep-alive HTTP/1.1 client connection to 127.0.0.1 for the benchmark
// clients: bodies are read as they arrive and counted, and kept only when
// asked (a segment's bytes go nowhere, so a thousand clients hold no
// segments). Blocking, one thread per connection.

#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Bench {

struct Reply {
    int status = 0;
    uint64_t bytes = 0;            // body bytes read
    std::string body;              // the body when kept
    bool transportStream = false;  // whole 188-byte packets, each starting 0x47
};

class Connection {
public:
    // Waits at most `timeoutMs` for each piece of a reply.
    Connection(uint16_t port, int timeoutMs) : port(port), timeoutMs(timeoutMs) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Close(); }

    // Sends the request and reads its reply. A kept-alive connection that the
    // server closed while idle is opened again once; false when the request
    // failed on a fresh connection too, or the reply was cut short.
    bool Request(const std::string& method, const std::string& target, const std::string& body,
                 bool keepBody, Reply* reply) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool fresh = fd < 0;
            if (fresh && !Open())
                return false;
            *reply = Reply();
            bool sawBytes = false;
            if (Send(method, target, body) && Read(keepBody, reply, &sawBytes))
                return true;
            Close();
            if (fresh || sawBytes)
                return false;
        }
        return false;
    }

    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
        pending.clear();
    }

private:
    bool Open() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            Close();
            return false;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return true;
    }

    bool Send(const std::string& method, const std::string& target, const std::string& body) {
        std::string request =
            method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        if (method == "POST")
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // Appends what arrives to `pending`; false on close, error or timeout.
    bool Fill(bool* sawBytes) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1)
            return false;
        char piece[65536];
        const ssize_t n = recv(fd, piece, sizeof(piece), 0);
        if (n <= 0)
            return false;
        *sawBytes = true;
        pending.append(piece, size_t(n));
        return true;
    }

    // Counts (and keeps, when asked) `size` body bytes, checking where each
    // 188-byte packet starts.
    static void Consume(const char* data, size_t size, bool keepBody, Reply* reply) {
        for (size_t i = (188 - reply->bytes % 188) % 188; i < size; i += 188) {
            if (uint8_t(data[i]) != 0x47)
                reply->transportStream = false;
        }
        if (keepBody)
            reply->body.append(data, size);
        reply->bytes += size;
    }

    // Reads `size` body bytes: those already in `pending` first, then
    // straight from the socket (no copy through `pending`).
    bool ReadBody(size_t size, bool keepBody, Reply* reply, bool* sawBytes) {
        const size_t buffered = std::min(size, pending.size());
        Consume(pending.data(), buffered, keepBody, reply);
        pending.erase(0, buffered);
        char piece[65536];
        for (size_t left = size - buffered; left > 0;) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, timeoutMs) != 1)
                return false;
            const ssize_t n = recv(fd, piece, std::min(left, sizeof(piece)), 0);
            if (n <= 0)
                return false;
            *sawBytes = true;
            Consume(piece, size_t(n), keepBody, reply);
            left -= size_t(n);
        }
        return true;
    }

    bool ReadChunked(bool keepBody, Reply* reply, bool* sawBytes) {
        for (;;) {
            size_t lineEnd;
            while ((lineEnd = pending.find("\r\n")) == std::string::npos) {
                if (!Fill(sawBytes))
                    return false;
            }
            const size_t size = std::strtoul(pending.c_str(), nullptr, 16);
            pending.erase(0, lineEnd + 2);
            if (!ReadBody(size, keepBody, reply, sawBytes))
                return false;
            while (pending.size() < 2) {
                if (!Fill(sawBytes))
                    return false;
            }
            pending.erase(0, 2);
            if (size == 0)
                return true;
        }
    }

    bool Read(bool keepBody, Reply* reply, bool* sawBytes) {
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill(sawBytes))
                return false;
        }
        std::string head = pending.substr(0, headEnd + 2);
        pending.erase(0, headEnd + 4);
        if (head.compare(0, 9, "HTTP/1.1 ") != 0)
            return false;
        reply->status = std::atoi(head.c_str() + 9);
        std::transform(head.begin(), head.end(), head.begin(), ::tolower);
        reply->transportStream = true;
        const size_t length = head.find("\r\ncontent-length:");
        bool whole;
        if (head.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos) {
            whole = ReadChunked(keepBody, reply, sawBytes);
        } else if (length != std::string::npos) {
            whole = ReadBody(std::strtoul(head.c_str() + length + 17, nullptr, 10), keepBody, reply,
                             sawBytes);
        } else {
            do {  // the body ends where the server closes
                Consume(pending.data(), pending.size(), keepBody, reply);
                pending.clear();
            } while (Fill(sawBytes));
            Close();
            whole = true;
        }
        reply->transportStream =
            reply->transportStream && reply->bytes > 0 && reply->bytes % 188 == 0;
        if (whole && head.find("\r\nconnection: close\r\n") != std::string::npos)
            Close();
        return whole;
    }

    uint16_t port;
    int timeoutMs;
    int fd = -1;
    std::string pending;  // bytes read past what has been consumed
};

}  // namespace Bench
