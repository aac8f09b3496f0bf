// The socket error helpers on a real failure: a second bind of a port that
// a listening socket holds.
#include <gtest/gtest.h>

#include <event2/util.h>

#include <memory>
#include <string>

#include "core/platform/Platform.h"
#include "core/platform/Sockets.h"

namespace {

// Owns one socket, closed at the end.
class OwnedSocket {
public:
    explicit OwnedSocket(Platform::SocketHandle socket) : socket(socket) {}
    ~OwnedSocket() { evutil_closesocket(socket); }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    Platform::SocketHandle get() const { return socket; }

private:
    Platform::SocketHandle socket;
};

// A TCP socket bound to 127.0.0.1:`port`; bound false when bind failed, with
// the error LastSocketError gave right after.
struct BindResult {
    std::unique_ptr<OwnedSocket> socket;
    bool bound = false;
    int error = 0;
};

BindResult BindLoopback(uint16_t port) {
    BindResult result;
    result.socket = std::make_unique<OwnedSocket>(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result.bound =
        bind(result.socket->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!result.bound)
        result.error = Platform::LastSocketError();
    return result;
}

TEST(PlatformSocketError, TakenPortIsAddressInUse) {
    Platform::StartSockets();
    BindResult holder = BindLoopback(0);
    ASSERT_TRUE(holder.bound);
    ASSERT_EQ(listen(holder.socket->get(), 1), 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(holder.socket->get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    const BindResult second = BindLoopback(ntohs(address.sin_port));
    ASSERT_FALSE(second.bound);
    EXPECT_TRUE(Platform::IsAddressInUse(second.error)) << second.error;
    EXPECT_FALSE(Platform::IsAddressInUse(0));

    // One line in the system's words, without a line end or final full stop.
    const std::string text = Platform::SocketErrorText(second.error);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
}

}  // namespace
