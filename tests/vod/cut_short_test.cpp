// A file damaged between a reply's head and its body: the server has promised
// a Content-Length it can no longer meet. The client must not take what it
// gets for a whole reply: the connection ends before the promised length, and
// the server answers the next client as before.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ServerFixture.h"
#include "tests/support/MadeMedia.h"

namespace {

using TestMedia::MadeMedia;

int Connect(uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval timeout{20, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socket);
        return -1;
    }
    return socket;
}

// Reads until the head has arrived; the head, and any body bytes after it.
std::string ReadHead(int socket, std::string* bodyStart) {
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return received;
        }
        received.append(buffer, size_t(got));
    }
    const size_t end = received.find("\r\n\r\n") + 4;
    *bodyStart = received.substr(end);
    return received.substr(0, end);
}

long long ContentLength(const std::string& head) {
    const size_t at = head.find("Content-Length: ");
    return at == std::string::npos ? -1 : std::atoll(head.c_str() + at + 16);
}

struct CutCase {
    const char* name;
    const char* segment;  // the window asked for
    std::string audio;    // ffmpeg's audio options: AAC makes TS, Opus fragmented MP4
};

class CutShortTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShortTest, ReplyEndsBeforeItsLengthAndTheServerServesOn) {
    const CutCase& c = GetParam();
    // Lossless noise: a window of some 40 MB, far more than the server makes
    // ahead of a client that does not read.
    const MadeMedia media(c.name,
                          "-f rawvideo -pix_fmt yuv420p -s 1280x720 -r 8 -i /dev/urandom "
                          "-f lavfi -i sine=sample_rate=48000 -frames:v 20 -t 2.5 -c:v libx264 "
                          "-preset ultrafast -qp 0 " +
                              c.audio);
    ASSERT_TRUE(media.Made()) << media.Output();
    ServerFixture server;
    const std::string target = ServerFixture::PlaylistTarget(server.MediaInfo(media.Path()));
    ASSERT_FALSE(target.empty());
    const std::string folder = target.substr(0, target.rfind('/'));

    const int socket = Connect(server.Port());
    ASSERT_GE(socket, 0);
    const std::string request = "GET " + folder + "/" + c.segment +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                "\r\n\r\n";
    ASSERT_EQ(send(socket, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string body;
    const std::string head = ReadHead(socket, &body);
    ASSERT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    const long long promised = ContentLength(head);
    ASSERT_GT(promised, 8ll << 20) << head;

    // The file loses its second half while the body is on its way.
    ASSERT_EQ(truncate(media.Path().c_str(), 4096), 0);
    char buffer[65536];
    for (ssize_t got; (got = recv(socket, buffer, sizeof buffer, 0)) > 0;) {
        body.append(buffer, size_t(got));
    }
    close(socket);
    EXPECT_LT(static_cast<long long>(body.size()), promised)
        << "the connection ended; the client can tell the reply is not whole";

    const TestHttp::RawResponse after = server.Request("GET", "/system/getSystemInfo");
    EXPECT_EQ(after.status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CutShortTest,
    ::testing::Values(CutCase{"ts.mp4", "0.ts", "-c:a aac"},
                      CutCase{"fragmented.mp4", "0.m4s", "-c:a libopus"}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
        return std::string(info.param.name).substr(0, std::string(info.param.name).find('.'));
    });

}  // namespace
