// The HTTP layer under load: many clients at once, handlers in parallel,
// streamed bodies to slow readers and to clients that leave mid-stream. Built
// also with ThreadSanitizer (label "concurrency").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestServer.h"
#include "core/network/IResponseBody.h"
#include "tests/support/TestHttpClient.h"
#include "tests/support/WaitFor.h"

namespace {

using Network::IHttpRequest;
using Network::IResponseBody;
using NetworkTest::TestServer;
using TestHttp::RawConnection;
using TestHttp::RawResponse;
using RequestPtr = std::shared_ptr<IHttpRequest>;

// Long enough for anything that works to happen; only bounds how long a
// broken server keeps a test waiting.
constexpr auto kPatience = std::chrono::seconds(20);

// The byte at `offset` of the body named `seed`: every body differs from the
// others and from itself shifted, so a misplaced or foreign piece shows.
uint8_t BodyByte(uint32_t seed, uint64_t offset) {
    return static_cast<uint8_t>((seed * 131u) ^ (offset * 7u) ^ (offset >> 9));
}

std::string ExpectedBody(uint32_t seed, uint64_t size) {
    std::string body(size, '\0');
    for (uint64_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>(BodyByte(seed, i));
    }
    return body;
}

// Counts what bodies do, shared by all bodies of one test.
struct BodyStats {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> pieces{0};
    std::atomic<bool> overlapped{false};
};

// `size` bytes of BodyByte(seed, ...) in pieces of `pieceSize`, with the
// length announced or not.
class PatternBody : public IResponseBody {
public:
    PatternBody(uint32_t seed, uint64_t size, size_t pieceSize, bool announce, BodyStats& stats)
        : seed(seed), size(size), pieceSize(pieceSize), announce(announce), stats(stats) {
        ++stats.created;
    }
    ~PatternBody() override { ++stats.destroyed; }

    int64_t GetLength() const override { return announce ? static_cast<int64_t>(size) : -1; }
    bool NextChunk(Network::BodyChunk& chunk) override {
        if (busy.exchange(true)) {
            stats.overlapped = true;
        }
        const uint64_t n = std::min<uint64_t>(pieceSize, size - offset);
        chunk.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            chunk.push_back(BodyByte(seed, offset + i));
        }
        offset += n;
        ++stats.pieces;
        busy = false;
        return offset < size;
    }

private:
    const uint32_t seed;
    const uint64_t size;
    const size_t pieceSize;
    const bool announce;
    BodyStats& stats;
    uint64_t offset = 0;
    std::atomic<bool> busy{false};
};

// "/<seed>/<size>/<piece>/<announce 0|1>" -> a PatternBody.
void ServePattern(const RequestPtr& request, BodyStats& stats) {
    const std::string path = request->GetPath();
    unsigned seed = 0, announce = 0;
    unsigned long long size = 0, piece = 0;
    if (std::sscanf(path.c_str(), "/%u/%llu/%llu/%u", &seed, &size, &piece, &announce) != 4) {
        request->SetResponseCode(400);
        return;
    }
    request->SetResponseAttr("Content-Type", "application/octet-stream");
    request->SetResponseBody(
        std::make_unique<PatternBody>(seed, size, piece, announce != 0, stats));
}

std::string PatternPath(uint32_t seed, uint64_t size, size_t piece, bool announce) {
    return "/" + std::to_string(seed) + "/" + std::to_string(size) + "/" + std::to_string(piece) +
           "/" + (announce ? "1" : "0");
}

// Decodes a complete chunked body; "" plus `ok` false when it is not one.
std::string Dechunk(const std::string& raw, bool* ok) {
    std::string body;
    size_t at = 0;
    *ok = false;
    while (true) {
        const size_t lineEnd = raw.find("\r\n", at);
        if (lineEnd == std::string::npos || lineEnd == at) {
            return body;
        }
        const size_t size = std::strtoul(raw.substr(at, lineEnd - at).c_str(), nullptr, 16);
        at = lineEnd + 2;
        if (size == 0) {
            *ok = raw.compare(at, std::string::npos, "\r\n") == 0;
            return body;
        }
        if (at + size + 2 > raw.size()) {
            return body;
        }
        body.append(raw, at, size);
        at += size + 2;
    }
}

// The body of a response as the client must read it, by its framing.
std::string BodyOf(const RawResponse& response, bool* ok) {
    if (response.Header("Transfer-Encoding") == "chunked") {
        return Dechunk(response.body, ok);
    }
    *ok = response.Header("Content-Length") == std::to_string(response.body.size());
    return response.body;
}

template <typename Predicate>
bool WaitFor(Predicate done) {
    return TestSupport::WaitFor(done, kPatience, std::chrono::milliseconds(5));
}

// Many clients, each with several streamed replies of its own, in parallel:
// every byte arrives in place, with the right framing, and every body is
// produced one piece at a time and destroyed once.
TEST(HttpConcurrency, ManyClientsGetTheirOwnStreamedBodies) {
    BodyStats stats;
    {
        TestServer server([&stats](RequestPtr request, void*) { ServePattern(request, stats); }, 4);
        constexpr int kClients = 16;
        constexpr int kRequestsEach = 6;
        std::atomic<int> good{0};
        std::vector<std::thread> clients;
        for (int client = 0; client < kClients; ++client) {
            clients.emplace_back([&, client] {
                for (int i = 0; i < kRequestsEach; ++i) {
                    const uint32_t seed = static_cast<uint32_t>(client * 100 + i);
                    const uint64_t size = 1000 + (seed * 7919u) % 300000;
                    const size_t piece = 1 + (seed * 104729u) % 70000;
                    const bool announce = (client + i) % 2 == 0;
                    RawResponse response =
                        server.Send("GET", PatternPath(seed, size, piece, announce));
                    bool framed = false;
                    const std::string body = BodyOf(response, &framed);
                    if (response.status == 200 && framed && body == ExpectedBody(seed, size)) {
                        ++good;
                    } else {
                        ADD_FAILURE() << "client " << client << " request " << i << ": status "
                                      << response.status << ", framed " << framed << ", "
                                      << body.size() << " of " << size << " bytes";
                    }
                }
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
        EXPECT_EQ(good.load(), kClients * kRequestsEach);
    }
    EXPECT_FALSE(stats.overlapped.load()) << "NextChunk ran twice at once for one body";
    EXPECT_EQ(stats.created.load(), stats.destroyed.load());
}

// Handlers of different requests run at the same time: each waits until all
// of them have entered, which never happens when they run one at a time.
TEST(HttpConcurrency, HandlersRunInParallel) {
    constexpr int kParallel = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    TestServer server(
        [&](RequestPtr request, void*) {
            std::unique_lock<std::mutex> lock(mutex);
            ++entered;
            changed.notify_all();
            const bool all =
                changed.wait_for(lock, kPatience, [&] { return entered >= kParallel; });
            request->SetResponseString(all ? "together" : "alone");
        },
        2);
    ASSERT_GE(server.HandlerThreads(), static_cast<size_t>(kParallel));
    std::vector<std::thread> clients;
    std::vector<std::string> bodies(kParallel);
    for (int i = 0; i < kParallel; ++i) {
        clients.emplace_back([&, i] { bodies[i] = server.Send("GET", "/wait").body; });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (const std::string& body : bodies) {
        EXPECT_EQ(body, "together");
    }
}

// A handler that takes long holds up no other connection of its worker: with
// one worker, a quick request is answered while a slow one is being handled.
TEST(HttpConcurrency, SlowHandlerDoesNotHoldUpItsWorker) {
    std::mutex mutex;
    std::condition_variable changed;
    bool slowEntered = false;
    bool quickServed = false;
    TestServer server(
        [&](RequestPtr request, void*) {
            std::unique_lock<std::mutex> lock(mutex);
            if (request->GetPath() == "/slow") {
                slowEntered = true;
                changed.notify_all();
                const bool passed = changed.wait_for(lock, kPatience, [&] { return quickServed; });
                request->SetResponseString(passed ? "overtaken" : "not overtaken");
            } else {
                request->SetResponseString("quick");
            }
        },
        1);
    std::string slowBody;
    std::thread slow([&] { slowBody = server.Send("GET", "/slow").body; });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return slowEntered; }));
    }
    EXPECT_EQ(server.Send("GET", "/quick").body, "quick");
    {
        std::lock_guard<std::mutex> lock(mutex);
        quickServed = true;
        changed.notify_all();
    }
    slow.join();
    EXPECT_EQ(slowBody, "overtaken");
}

// A body that goes on, a piece every millisecond, until `stop` is set (or a
// cap is reached, which counts in `capped`): a production that never makes
// way runs into the cap.
class UntilStoppedBody : public IResponseBody {
public:
    // Slow enough for any client to keep up, so that nothing waits unsent.
    static constexpr size_t kPiece = 16 * 1024;
    static constexpr int kCap = 600;  // 9.4 MiB: far beyond a batch's share

    UntilStoppedBody(const std::atomic<bool>& stop, std::atomic<int>& started,
                     std::atomic<int>& capped)
        : stop(stop), started(started), capped(capped) {}

    int64_t GetLength() const override { return -1; }
    bool NextChunk(Network::BodyChunk& chunk) override {
        if (pieces == 2) {
            ++started;  // the first piece comes with the handler, the next ones in production
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        chunk.assign(kPiece, 'x');
        if (++pieces >= kCap) {
            ++capped;
            return false;
        }
        return !stop;
    }

private:
    const std::atomic<bool>& stop;
    std::atomic<int>& started;
    std::atomic<int>& capped;
    int pieces = 0;
};

// Every handler thread busy producing a body for a client that keeps up: a
// request that comes meanwhile still gets a thread once a production has made
// its share, long before any of them ends.
TEST(HttpConcurrency, LongProductionsMakeWayForWaitingRequests) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::atomic<int> capped{0};
    TestServer server([&](RequestPtr request, void*) {
        if (request->GetPath() == "/quick") {
            request->SetResponseString("quick");
            stop = true;
            return;
        }
        request->SetResponseBody(std::make_unique<UntilStoppedBody>(stop, started, capped));
    });
    const int streams = static_cast<int>(server.HandlerThreads());
    std::vector<std::thread> clients;
    std::vector<RawResponse> replies(static_cast<size_t>(streams));
    for (int i = 0; i < streams; ++i) {
        clients.emplace_back([&, i] { replies[size_t(i)] = server.Send("GET", "/long"); });
    }
    ASSERT_TRUE(WaitFor([&] { return started.load() == streams; }));

    EXPECT_EQ(server.Send("GET", "/quick").body, "quick");
    stop = true;  // also when the quick request failed: the clients then finish
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(capped.load(), 0)
        << "productions that ran to their cap before the request was served";
    for (const RawResponse& reply : replies) {
        bool framed = false;
        const std::string body = BodyOf(reply, &framed);
        EXPECT_TRUE(framed);
        EXPECT_EQ(body.find_first_not_of('x'), std::string::npos);
    }
}

// A client that stops reading a large streamed body makes the server stop
// producing it after a few pieces (what the sockets hold plus a piece or two),
// while other clients are served meanwhile; once it leaves, the body is
// destroyed.
TEST(HttpConcurrency, ClientThatStopsReadingHoldsBackProduction) {
    constexpr size_t kPiece = 1 << 20;
    constexpr uint64_t kSize = 512ull * kPiece;
    BodyStats stats;
    TestServer server([&stats](RequestPtr request, void*) { ServePattern(request, stats); }, 1);

    auto stalled = std::make_unique<RawConnection>();
    ASSERT_TRUE(stalled->Connect(server.Port(), 64 * 1024));
    ASSERT_TRUE(stalled->Send(
        TestHttp::BuildRequest(server.Port(), "GET", PatternPath(7, kSize, kPiece, true))));
    ASSERT_FALSE(stalled->ReadSome(4096).empty());

    // Production comes to rest once the sockets are full.
    int settled = -1;
    ASSERT_TRUE(WaitFor([&] {
        const int now = stats.pieces.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (stats.pieces.load() != now) {
            return false;
        }
        settled = now;
        return true;
    }));
    // Loopback socket buffers take a few MiB at most; without flow control
    // the whole body (512 pieces) would be made at once.
    EXPECT_LT(settled, 24) << "pieces made for a client that reads nothing";

    // Served meanwhile, on the same worker.
    RawResponse other = server.Send("GET", PatternPath(8, 100000, 4096, false));
    bool framed = false;
    EXPECT_EQ(BodyOf(other, &framed), ExpectedBody(8, 100000));
    EXPECT_TRUE(framed);

    stalled.reset();
    EXPECT_TRUE(WaitFor([&] { return stats.destroyed.load() == stats.created.load(); }))
        << stats.destroyed.load() << " of " << stats.created.load() << " bodies destroyed";
    EXPECT_LT(stats.pieces.load(), 64);
}

// Every handler thread making a body with a Content-Length for a client that has
// stopped reading: a producer facing a full socket waits for it only a while,
// and not while other jobs wait, so a request that comes meanwhile is served.
TEST(HttpConcurrency, ProducersFacingStalledClientsLetOtherRequestsIn) {
    constexpr size_t kPiece = 256 * 1024;
    constexpr uint64_t kSize = 256ull * kPiece;
    BodyStats stats;
    TestServer server([&stats](RequestPtr request, void*) { ServePattern(request, stats); });
    const size_t stalledCount = server.HandlerThreads();
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (size_t i = 0; i < stalledCount; ++i) {
        stalled.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(stalled.back()->Connect(server.Port(), 16 * 1024));
        ASSERT_TRUE(stalled.back()->Send(TestHttp::BuildRequest(
            server.Port(), "GET", PatternPath(uint32_t(20 + i), kSize, kPiece, true))));
        // Read for a while first: the library's share of the reply has then
        // left, and the producer writes into the socket itself.
        size_t read = 0;
        while (read < 8 * kPiece) {
            const size_t got = stalled.back()->ReadSome(64 * 1024).size();
            ASSERT_GT(got, 0u);
            read += got;
        }
    }

    RawResponse other = server.Send("GET", PatternPath(9, 100000, 4096, false));
    bool framed = false;
    const std::string body = BodyOf(other, &framed);
    EXPECT_TRUE(body == ExpectedBody(9, 100000)) << body.size() << " bytes of 100000";
    EXPECT_TRUE(framed);

    stalled.clear();
    EXPECT_TRUE(WaitFor([&] { return stats.destroyed.load() == stats.created.load(); }))
        << stats.destroyed.load() << " of " << stats.created.load() << " bodies destroyed";
}

// A client that reads two large bodies with a Content-Length in small sips with
// pauses, the second asked for before the first is read: its socket fills
// again and again, so the pieces go out now straight from the thread that
// makes them, now through the loop, and every byte must still arrive in its
// place, the second reply's after the first's.
TEST(HttpConcurrency, SippingReaderGetsEveryByteInOrder) {
    BodyStats stats;
    TestServer server([&stats](RequestPtr request, void*) { ServePattern(request, stats); }, 2);
    RawConnection connection;
    ASSERT_TRUE(connection.Connect(server.Port(), 16 * 1024));
    const uint64_t sizes[] = {(6u << 20) + 7, (3u << 20) + 1};
    ASSERT_TRUE(connection.Send(
        "GET " + PatternPath(1, sizes[0], 256 * 1024, true) + " HTTP/1.1\r\nHost: a\r\n\r\nGET " +
        PatternPath(2, sizes[1], 100 * 1000, true) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    std::string raw;
    size_t sips = 0;
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(seed);
        const uint64_t size = sizes[seed - 1];
        size_t headEnd = std::string::npos;
        while ((headEnd = raw.find("\r\n\r\n")) == std::string::npos ||
               raw.size() < headEnd + 4 + size) {
            const std::string got = connection.ReadSome(8192);
            ASSERT_FALSE(got.empty()) << "connection ended after " << raw.size() << " bytes";
            raw += got;
            if (++sips % 32 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        RawResponse response = TestHttp::ParseResponse(raw.substr(0, headEnd + 4 + size));
        ASSERT_EQ(response.Header("Content-Length"), std::to_string(size));
        EXPECT_TRUE(response.body == ExpectedBody(seed, size)) << "body " << seed << " differs";
        raw.erase(0, headEnd + 4 + size);
    }
    EXPECT_EQ(raw, "");
}

// Clients that leave in the middle of streamed bodies (known and unknown
// length, after reading some or nothing) leave the server serving, and every
// body is destroyed.
TEST(HttpConcurrency, ClientsLeavingMidStream) {
    BodyStats stats;
    TestServer server([&stats](RequestPtr request, void*) { ServePattern(request, stats); }, 2);
    constexpr int kClients = 24;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            RawConnection connection;
            if (!connection.Connect(server.Port(), 32 * 1024)) {
                ADD_FAILURE() << "connect " << i;
                return;
            }
            connection.Send(TestHttp::BuildRequest(
                server.Port(), "GET", PatternPath(i, 64ull << 20, 256 * 1024, i % 2 == 0)));
            // Some read nothing, some a little, some more.
            size_t toRead = static_cast<size_t>(i % 3) * 300000;
            while (toRead > 0) {
                const std::string got = connection.ReadSome(std::min<size_t>(toRead, 65536));
                if (got.empty()) {
                    break;
                }
                toRead -= std::min(toRead, got.size());
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_TRUE(WaitFor([&] {
        return stats.created.load() == kClients && stats.destroyed.load() == kClients;
    })) << stats.destroyed.load()
        << " of " << stats.created.load() << " bodies destroyed";

    RawResponse after = server.Send("GET", PatternPath(1, 5000, 1000, true));
    EXPECT_EQ(after.body, ExpectedBody(1, 5000));
}

// Streamed replies one after the other on one kept-alive connection, then an
// HTTP/1.0 request of unknown length, which ends with the connection.
TEST(HttpConcurrency, StreamedRepliesOnAKeptAliveConnection) {
    BodyStats stats;
    TestServer server([&stats](RequestPtr request, void*) { ServePattern(request, stats); }, 1);
    RawConnection connection;
    ASSERT_TRUE(connection.Connect(server.Port()));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const uint64_t size = 50000 + i;
        const std::string path = PatternPath(i, size, 7000, i % 2 == 0);
        ASSERT_TRUE(connection.Send("GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"));
        // Read until this reply is complete by its own framing.
        std::string raw;
        bool complete = false;
        std::string body;
        while (!complete) {
            const std::string got = connection.ReadSome(65536);
            ASSERT_FALSE(got.empty()) << "connection ended early";
            raw += got;
            RawResponse response = TestHttp::ParseResponse(raw);
            if (response.received) {
                body = BodyOf(response, &complete);
            }
        }
        EXPECT_EQ(body, ExpectedBody(i, size));
    }
    ASSERT_TRUE(connection.Send("GET " + PatternPath(9, 30000, 4000, false) +
                                " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    RawResponse last = TestHttp::ParseResponse(connection.ReadUntilClose());
    EXPECT_EQ(last.Header("Transfer-Encoding"), "");
    EXPECT_EQ(last.body, ExpectedBody(9, 30000));
}

}  // namespace
