// What a server with limits does with clients that never finish, send too
// much, or arrive when the process has no descriptor left.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/network/HttpServer.h"
#include "core/platform/Platform.h"
#include "tests/support/DescriptorHog.h"
#include "tests/support/TestHttpClient.h"

namespace {

using Network::HttpServer;
using Network::HttpServerSettings;
using Network::IHttpRequest;
using TestHttp::BuildRequest;
using TestHttp::RawConnection;
using TestHttp::RawResponse;
using RequestPtr = std::shared_ptr<IHttpRequest>;

// Answers "ok"; counts the requests that reached it.
struct Counter {
    std::atomic<int> handled{0};
};

void AnswerOk(RequestPtr request, void* context) {
    ++static_cast<Counter*>(context)->handled;
    request->SetResponseString("ok");
}

HttpServerSettings Limits(int timeoutSeconds) {
    HttpServerSettings settings;
    settings.maxHeadersSize = 32 * 1024;
    settings.maxBodySize = 64 * 1024;
    settings.timeoutSeconds = timeoutSeconds;
    return settings;
}

// Connections that stop sending are closed after the timeout (1 s here); the
// client's own 10 s receive timeout would make SeesClose false otherwise.
TEST(HttpLimits, ConnectionsThatStopSendingAreClosed) {
    Counter counter;
    HttpServer server("127.0.0.1", 0, 1, &AnswerOk, &counter, {Network::Get}, Limits(1));
    const struct {
        const char* name;
        std::string sent;
    } cases[] = {
        {"idle, nothing sent", ""},
        {"headers unfinished", "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: a"},
        {"body unfinished", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection;
        ASSERT_TRUE(connection.Connect(server.GetPort()));
        if (!c.sent.empty()) {
            ASSERT_TRUE(connection.Send(c.sent));
        }
        EXPECT_TRUE(connection.SeesClose());
    }
    EXPECT_EQ(0, counter.handled.load());
}

// The timeout counts time without progress on the connection, not the time a
// handler takes.
TEST(HttpLimits, AHandlerSlowerThanTheTimeoutStillAnswers) {
    auto slow = [](RequestPtr request, void*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        request->SetResponseString("late");
    };
    HttpServer server("127.0.0.1", 0, 1, slow, nullptr, {Network::Get}, Limits(1));
    const RawResponse response = TestHttp::Exchange(server.GetPort(), "GET", "/");
    EXPECT_EQ(200, response.status);
    EXPECT_EQ("late", response.body);
}

TEST(HttpLimits, OversizedBodiesAndHeadersAreRefusedBeforeTheHandler) {
    Counter counter;
    HttpServer server("127.0.0.1", 0, 1, &AnswerOk, &counter, {Network::Get, Network::Post},
                      Limits(0));
    const uint16_t port = server.GetPort();
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        // Only the headers are sent: the refusal comes without the body.
        {"400 MB announced", BuildRequest(port, "POST", "/", "", {"Content-Length: 400000000"}),
         413},
        {"one byte over the body limit",
         BuildRequest(port, "POST", "/", "", {"Content-Length: 65537"}), 413},
        {"chunks growing past the limit",
         BuildRequest(port, "POST", "/", "", {"Transfer-Encoding: chunked"}) + "10000\r\n" +
             std::string(0x10000, 'x') + "\r\n10\r\n" + std::string(16, 'x') + "\r\n0\r\n\r\n",
         413},
        {"40 KB header", BuildRequest(port, "GET", "/", "", {"X-Big: " + std::string(40000, 'a')}),
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawResponse response = TestHttp::Exchange(port, c.request);
        EXPECT_EQ(c.status, response.status);
    }
    EXPECT_EQ(0, counter.handled.load());
    // At the limits the handler is reached.
    EXPECT_EQ(200, TestHttp::Exchange(port, "POST", "/", std::string(65536, 'x')).status);
    EXPECT_EQ(
        200,
        TestHttp::Exchange(port, "GET", "/", "", {"X-Big: " + std::string(30000, 'a')}).status);
}

// In a child process with few descriptors: the server refuses a connection it
// has no descriptor for with a clean 503 (instead of leaving it unanswered
// while its accept loop spins), and answers normally once descriptors are free
// again. Returns the step that went wrong, 0 when all went well.
int FloodThenRecover() {
    if (!Platform::SetDescriptorLimit(64))
        return 100;
    Counter counter;
    HttpServer server("127.0.0.1", 0, 1, &AnswerOk, &counter, {Network::Get}, Limits(0));
    const uint16_t port = server.GetPort();
    DescriptorHog hog;
    hog.TakeAll(QEL_SOURCE_DIR "/CMakeLists.txt");
    hog.Release(1);  // the client's socket
    {
        RawConnection connection;
        if (!connection.Connect(port) || !connection.Send(BuildRequest(port, "GET", "/")))
            return 1;
        const RawResponse refused = TestHttp::ParseResponse(connection.ReadUntilClose());
        if (refused.status != 503)
            return 2;
    }
    hog.Release(16);
    // The listener may pause for a moment after the shortage.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (TestHttp::Exchange(port, "GET", "/").status == 200)
            return counter.handled.load() == 1 ? 0 : 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 4;
}

TEST(HttpLimits, OutOfDescriptorsConnectionsAreRefusedAndServiceResumes) {
    if (!Platform::SetDescriptorLimit(Platform::RaiseDescriptorLimit()))
        GTEST_SKIP() << "no descriptor limit on this system";
    EXPECT_EXIT(std::_Exit(FloodThenRecover()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
