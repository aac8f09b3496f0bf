/*
 * Checks that a media server answers discovery requests once initialized, names its HTTP port in
 * the reply and falls silent after Stop. Each request goes through a short-lived client socket of
 * its own.
 */
#include "app/MediaServer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSockets.h"

namespace {

// Sends `text` to 127.0.0.1:`port` and returns the reply, or "" when none
// arrives within `milliseconds`.
std::string Ask(uint16_t port, const std::string& text, int milliseconds) {
    const TestSockets::SocketHandle fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Without a timeout, recv would block forever when no reply comes, which is what the last
    // check expects.
    TestSockets::SetTimeouts(fd, milliseconds);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    char buffer[256];
    const auto received = recv(fd, buffer, sizeof(buffer), 0);
    TestSockets::Close(fd);
    return received > 0 ? std::string(buffer, static_cast<size_t>(received)) : std::string();
}

TEST(MediaServerDiscoveryTest, InitializeStartsDiscoveryAdvertisingTheHttpPortAndStopEndsIt) {
    MediaServer server(0, 0, 1);
    server.Initialize();
    const uint16_t port = server.DiscoveryPort();
    ASSERT_NE(port, 0);
    // The expected port is read from the server itself, so the test depends on no fixed number.
    EXPECT_EQ(Ask(port, "hello", 5000), R"({"port":")" + std::to_string(server.HttpPort()) +
                                            R"(","system":")" + TestSockets::kSystemTag + R"("})");

    server.Initialize();  // creates nothing new: same port, still answering
    EXPECT_EQ(server.DiscoveryPort(), port);
    EXPECT_FALSE(Ask(port, "again", 5000).empty());

    server.Stop();
    // Silence uses up the whole wait, so this one is much shorter than the 5000 ms allowed for a
    // reply.
    EXPECT_EQ(Ask(port, "hello", 300), "");
}

}  // namespace
