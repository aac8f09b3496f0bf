// The least work any server that cuts TS segments at request time must do for
// a segment, as an HTTP server to set beside nginx: read the window's bytes
// from the page cache, copy them into 188-byte TS packets, and write those
// into the socket. Nothing else: no demuxing, no allocation per request, no
// hand-over between threads (one blocking thread per connection).
//
//   floor_server <root>
//
// Answers GET <path> with the bytes of the file <root><path> (the segments
// cut once by the real server, as nginx serves them): they are read with
// pread in pieces of a window's reading size, and each 188-byte packet is
// copied into a send buffer (its 4-byte header written, its 184-byte payload
// copied: what a muxer does with every packet), which goes out with send when
// full. Prints "port <n>" once it listens on 127.0.0.1; stops when its
// standard input closes. A benchmark tool: paths are not checked beyond
// refusing "..", and it trusts its one client.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPacketSize = 188;
constexpr size_t kHeaderSize = 4;
constexpr size_t kReadPiece = 1024 * 1024;  // one pread: a run of samples
constexpr size_t kSendPiece = 256 * 1024;   // one send: a reply piece

class Fd {
public:
    explicit Fd(int fd) : fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    int get() const { return fd; }

private:
    int fd;
};

bool SendAll(int socket, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// Reads the request head into `head` (keeping bytes after it for the next
// request); false when the peer closed.
bool ReadHead(int socket, std::string& pending, std::string& head) {
    char buffer[4096];
    for (;;) {
        const size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = pending.substr(0, end);
            pending.erase(0, end + 4);
            return true;
        }
        const ssize_t got = recv(socket, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        pending.append(buffer, size_t(got));
    }
}

bool Answer(int socket, const std::string& path, std::vector<uint8_t>& readBuffer,
            std::vector<uint8_t>& sendBuffer) {
    Fd file(path.find("..") == std::string::npos ? open(path.c_str(), O_RDONLY) : -1);
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0) {
        const char notFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        return SendAll(socket, reinterpret_cast<const uint8_t*>(notFound), sizeof(notFound) - 1);
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nContent-Length: " +
                             std::to_string(info.st_size) + "\r\n\r\n";
    if (!SendAll(socket, reinterpret_cast<const uint8_t*>(head.data()), head.size()))
        return false;
    size_t filled = 0;
    for (off_t at = 0; at < info.st_size;) {
        const ssize_t got = pread(file.get(), readBuffer.data(), readBuffer.size(), at);
        if (got <= 0)
            return false;
        at += got;
        for (size_t packet = 0; packet < size_t(got); packet += kPacketSize) {
            const size_t size = std::min(kPacketSize, size_t(got) - packet);
            uint8_t* out = sendBuffer.data() + filled;
            std::memcpy(out, readBuffer.data() + packet, std::min(kHeaderSize, size));
            if (size > kHeaderSize)
                std::memcpy(out + kHeaderSize, readBuffer.data() + packet + kHeaderSize,
                            size - kHeaderSize);
            filled += size;
            if (filled + kPacketSize > sendBuffer.size()) {
                if (!SendAll(socket, sendBuffer.data(), filled))
                    return false;
                filled = 0;
            }
        }
    }
    return SendAll(socket, sendBuffer.data(), filled);
}

void Serve(int socket, std::string root) {
    Fd connection(socket);
    // Whole packets in each piece, so that a packet is never split in two.
    std::vector<uint8_t> readBuffer(kReadPiece / kPacketSize * kPacketSize);
    std::vector<uint8_t> sendBuffer(kSendPiece / kPacketSize * kPacketSize);
    std::string pending;
    std::string head;
    while (ReadHead(socket, pending, head)) {
        const size_t start = head.find(' ');
        const size_t end = head.find(' ', start + 1);
        if (start == std::string::npos || end == std::string::npos)
            return;
        if (!Answer(socket, root + head.substr(start + 1, end - start - 1), readBuffer, sendBuffer))
            return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_server <root>\n");
        return 2;
    }
    const std::string root = argv[1];
    Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener.get() < 0 ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener.get(), 64) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("floor_server");
        return 1;
    }
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    // Stops when standard input closes: shutting the listener down ends accept.
    std::thread watcher([&listener] {
        char byte;
        while (read(0, &byte, 1) > 0) {
        }
        shutdown(listener.get(), SHUT_RDWR);
    });
    for (;;) {
        const int connection = accept(listener.get(), nullptr, nullptr);
        if (connection < 0)
            break;
        const int one = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::thread(Serve, connection, root).detach();
    }
    watcher.join();
    return 0;
}
