// What a server does with clients that hold connections without using them:
// requests that trickle in, too many connections from one address, idle
// connections when descriptors run short.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/network/HttpServer.h"
#include "core/platform/Platform.h"
#include "tests/support/DescriptorHog.h"
#include "tests/support/TestHttpClient.h"
#include "tests/support/WaitFor.h"

namespace {

using Network::HttpServer;
using Network::HttpServerSettings;
using TestHttp::RawConnection;
using TestHttp::RawResponse;

constexpr char kKeptAlive[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

void AnswerOk(std::shared_ptr<Network::IHttpRequest> request, void*) {
    request->SetResponseString("ok");
}

// Inactivity alone (a minute) would never close a connection that sends a
// byte every 200 ms; the request deadline is lowered to a second.
HttpServerSettings Deadline(int requestSeconds) {
    HttpServerSettings settings;
    settings.timeoutSeconds = 60;
    settings.requestSeconds = requestSeconds;
    return settings;
}

// Sends one kept-alive request and reads its whole reply ("ok").
bool ServedKeptAlive(RawConnection& connection) {
    if (!connection.Send(kKeptAlive)) {
        return false;
    }
    std::string reply;
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "ok") != 0) {
        const std::string more = connection.ReadSome(4096);
        if (more.empty()) {
            return false;
        }
        reply += more;
    }
    return TestHttp::ParseResponse(reply).status == 200;
}

// Sends `bytes` one at a time, `gap` apart, until all are sent or a send
// fails (the server closed); returns how many were sent.
size_t Trickle(RawConnection& connection, const std::string& bytes, std::chrono::milliseconds gap) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!connection.Send(bytes.substr(i, 1))) {
            return i;
        }
        std::this_thread::sleep_for(gap);
    }
    return bytes.size();
}

TEST(ConnectionTracker, RequestsThatTrickleAreCutAtTheDeadlineWhileOthersAreServed) {
    HttpServer server("127.0.0.1", 0, 1, &AnswerOk, nullptr, {Network::Get, Network::Post},
                      Deadline(1));
    const uint16_t port = server.GetPort();
    const std::string padding(40, 'a');  // 8 s at a byte every 200 ms
    const struct {
        const char* name;
        bool keptAlive;        // a request answered first on the same connection
        std::string atOnce;    // sent at once
        std::string trickled;  // then a byte every 200 ms
    } cases[] = {
        {"headers", false, "GET / HTTP/1.1\r\nHost: x\r\n", "X-Slow: " + padding},
        {"headers after a reply", true, "", "GET / HTTP/1.1\r\nX-Slow: " + padding},
        // The head arrives at once: the body's deadline runs from its end.
        {"body", false, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n", padding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection slow;
        ASSERT_TRUE(slow.Connect(port));
        if (c.keptAlive) {
            ASSERT_TRUE(ServedKeptAlive(slow));
        }
        ASSERT_TRUE(slow.Send(c.atOnce));
        std::atomic<size_t> trickled{0};
        std::thread trickler(
            [&] { trickled = Trickle(slow, c.trickled, std::chrono::milliseconds(200)); });
        // The same loop serves another client meanwhile.
        EXPECT_EQ(200, TestHttp::Exchange(port, "GET", "/").status);
        const RawResponse cut = TestHttp::ParseResponse(slow.ReadUntilClose());
        trickler.join();
        EXPECT_EQ(408, cut.status);
        EXPECT_EQ("close", cut.Header("Connection"));
        EXPECT_LT(trickled.load(), c.trickled.size());
    }
}

TEST(ConnectionTracker, ARequestThatArrivesInPiecesWithinTheDeadlineIsServed) {
    HttpServer server("127.0.0.1", 0, 1, &AnswerOk, nullptr, {Network::Get}, Deadline(2));
    RawConnection connection;
    ASSERT_TRUE(connection.Connect(server.GetPort()));
    // Idle longer than the deadline before the first byte: the deadline
    // counts from that byte (libevent's inactivity timeout covers the wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (const char* piece : {"GET / HT", "TP/1.1\r\nHost: x\r\n", "Connection: close\r\n\r\n"}) {
        ASSERT_TRUE(connection.Send(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const RawResponse response = TestHttp::ParseResponse(connection.ReadUntilClose());
    EXPECT_EQ(200, response.status);
    EXPECT_EQ("ok", response.body);
}

// Two workers accept on one socket: the bound holds over both.
TEST(ConnectionTracker, OneAddressHoldsAtMostTheBound) {
    HttpServerSettings settings;
    settings.maxConnectionsPerAddress = 8;
    HttpServer server("127.0.0.1", 0, 2, &AnswerOk, nullptr, {Network::Get}, settings);
    const uint16_t port = server.GetPort();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(held.back()->Connect(port));
        ASSERT_TRUE(ServedKeptAlive(*held.back())) << i;  // accepted and counted
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawConnection refused;
        ASSERT_TRUE(refused.Connect(port));
        const RawResponse response = TestHttp::ParseResponse(refused.ReadUntilClose());
        EXPECT_EQ(503, response.status);
        EXPECT_EQ("close", response.Header("Connection"));
    }
    // The refusals took nothing from the connections held, and a connection
    // closed makes room for another.
    EXPECT_TRUE(ServedKeptAlive(*held.front()));
    held.pop_back();
    EXPECT_TRUE(TestSupport::WaitFor(
        [port] { return TestHttp::Exchange(port, "GET", "/").status == 200; }));
}

// In a child process with few descriptors: a client that arrives when none is
// left is served, and the connection that waited longest for a request is
// closed for it. Returns the step that went wrong, 0 when all went well.
int ShortageClosesTheOldestIdle() {
    if (!Platform::SetDescriptorLimit(64))
        return 100;
    HttpServer server("127.0.0.1", 0, 1, &AnswerOk, nullptr, {Network::Get}, Deadline(0));
    const uint16_t port = server.GetPort();
    RawConnection idle[3];
    for (RawConnection& connection : idle) {
        if (!connection.Connect(port) || !ServedKeptAlive(connection))
            return 1;
    }
    // The last one has been used last.
    if (!ServedKeptAlive(idle[0]))
        return 2;
    DescriptorHog hog;
    hog.TakeAll(QEL_SOURCE_DIR "/CMakeLists.txt");
    hog.Release(1);  // the new client's socket
    const RawResponse served = TestHttp::Exchange(port, "GET", "/");
    if (served.status != 200)
        return 3;
    if (!idle[1].SeesClose())
        return 4;
    // The others are still open and served.
    hog.Release(4);
    if (!ServedKeptAlive(idle[0]))
        return 5;
    if (!ServedKeptAlive(idle[2]))
        return 6;
    return 0;
}

TEST(ConnectionTracker, ShortOfDescriptorsIdleConnectionsAreClosedFirst) {
    if (!Platform::SetDescriptorLimit(Platform::RaiseDescriptorLimit()))
        GTEST_SKIP() << "no descriptor limit on this system";
    EXPECT_EXIT(std::_Exit(ShortageClosesTheOldestIdle()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
