#ifdef _WIN32
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestServer.h"
#include "core/network/HttpExchange.h"
#include "core/network/HttpServer.h"
#include "core/network/IResponseBody.h"
#include "tests/support/TestHttpClient.h"

namespace {

using Network::HttpRequestException;
using Network::HttpServer;
using Network::HttpServerException;
using Network::IHttpRequest;
using Network::RequestHandler;
using Network::RequestType;
using NetworkTest::TestServer;
using TestHttp::BuildRequest;
using TestHttp::RawConnection;
using TestHttp::RawResponse;
using RequestPtr = std::shared_ptr<IHttpRequest>;

// Threads of this process right now.
size_t CountThreads() {
    size_t count = 0;
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ++count;
        }
    }
    CloseHandle(snapshot);
#else
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        return 0;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
#endif
    return count;
}

void Reply(const RequestPtr& request, const std::string& text) {
    request->SetResponseString(text);
}

#ifndef _WIN32
// The server's ends of the connections to `port` that this process holds: the
// descriptors bound to that port with a peer (the listening one has none).
std::vector<int> AcceptedSockets(uint16_t port) {
    std::vector<int> found;
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = 0; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof(local);
        socklen_t peerSize = sizeof(peer);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) {
            found.push_back(fd);
        }
    }
    return found;
}

// An integer option of the server's one connection to `port`; false when
// there is not exactly one, or the option cannot be read.
bool AcceptedSocketOption(uint16_t port, int level, int name, int* value) {
    const std::vector<int> accepted = AcceptedSockets(port);
    socklen_t size = sizeof(*value);
    return accepted.size() == 1 && getsockopt(accepted[0], level, name, value, &size) == 0;
}

// Reads from `client` until what it has read holds `marker`: all it read, or
// "" when the connection ended first.
std::string ReadUntil(RawConnection& client, const std::string& marker) {
    std::string read;
    while (read.find(marker) == std::string::npos) {
        const std::string more = client.ReadSome(4096);
        if (more.empty()) {
            return "";
        }
        read += more;
    }
    return read;
}
#endif

TEST(HttpServer, NormalReplyHasEmptyReasonPhrase) {
    TestServer server([](RequestPtr request, void*) { Reply(request, "hello"); });
    ASSERT_NE(server.Port(), 0);

    RawResponse response = server.Send("GET", "/any");
    ASSERT_TRUE(response.received);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 ");
    EXPECT_EQ(response.body, "hello");
    // No Content-Type from the handler: the library's default goes out.
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=ISO-8859-1");
}

// A small last part of a reply must not wait for the client to acknowledge
// the bytes before it: clients delay acknowledgements by tens of milliseconds,
// which stalled the end of about one segment in ten under load.
TEST(HttpServer, ConnectionsSendWithoutWaitingForAcknowledgements) {
#ifdef _WIN32
    GTEST_SKIP() << "finds the server's socket among this process's descriptors";
#else
    TestServer server([](RequestPtr request, void*) { Reply(request, "hello"); });
    ASSERT_NE(server.Port(), 0);
    RawConnection client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // Kept alive, so that the server's end stays open after the reply.
    ASSERT_TRUE(client.Send("GET /any HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(ReadUntil(client, "hello"), "") << "no whole reply";

    int noDelay = 0;
    ASSERT_TRUE(AcceptedSocketOption(server.Port(), IPPROTO_TCP, TCP_NODELAY, &noDelay));
    EXPECT_NE(noDelay, 0);
#endif
}

// A streamed body of `size` bytes of 'x' with a Content-Length, in 256 KiB pieces.
class FilledBody : public Network::IResponseBody {
public:
    explicit FilledBody(uint64_t size) : left(size), size(size) {}
    int64_t GetLength() const override { return static_cast<int64_t>(size); }
    bool NextChunk(Network::BodyChunk& chunk) override {
        const uint64_t piece = std::min<uint64_t>(left, 256 * 1024);
        chunk.assign(piece, 'x');
        left -= piece;
        return left > 0;
    }

private:
    uint64_t left;
    const uint64_t size;
};

// A streamed reply keeps little of itself in the kernel, even on a connection
// that has carried megabytes at full speed (where the system would let its
// buffer grow to several MiB): the bytes wait in the server, which sends them
// as the client reads, and those in the kernel stay in the processors' caches.
TEST(HttpServer, StreamedRepliesKeepLittleInTheKernel) {
#ifdef _WIN32
    GTEST_SKIP() << "finds the server's socket among this process's descriptors";
#else
    static constexpr uint64_t kSize = 48ull << 20;
    TestServer server([](RequestPtr request, void*) {
        request->SetResponseBody(std::make_unique<FilledBody>(kSize));
    });
    ASSERT_NE(server.Port(), 0);
    RawConnection client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.Send("GET /any HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string head = ReadUntil(client, "\r\n\r\n");
    ASSERT_NE(head, "") << "no reply head";
    uint64_t read = head.size() - (head.find("\r\n\r\n") + 4);
    while (read < kSize) {
        const size_t got = client.ReadSome(1 << 20).size();
        ASSERT_GT(got, 0u) << read << " of " << kSize << " bytes";
        read += got;
    }
    EXPECT_EQ(read, kSize);

    int buffer = 0;
    ASSERT_TRUE(AcceptedSocketOption(server.Port(), SOL_SOCKET, SO_SNDBUF, &buffer));
    EXPECT_GT(buffer, 0);
    EXPECT_LE(static_cast<size_t>(buffer), Network::HttpExchange::kStreamSendBuffer);
#endif
}

TEST(HttpServer, PassesContextThrough) {
    int value = 0;
    TestServer server(
        [](RequestPtr request, void* context) {
            *static_cast<int*>(context) += 1;
            Reply(request, "ok");
        },
        1, &value);
    EXPECT_EQ(server.Send("GET", "/").status, 200);
    EXPECT_EQ(value, 1);
}

struct ErrorPageCase {
    const char* label;
    RequestHandler handler;
    int status;
    const char* reason;
};

TEST(HttpServer, FailingHandlersGetErrorPages) {
    const char kInternal[] =
        "<html><body><hr/><center><h1>500. Internal error.</center><hr/></h1></body></html>";
    const ErrorPageCase cases[] = {
        {"request failure with code",
         [](RequestPtr, void*) { throw HttpRequestException("X", 404); }, 404,
         "<html><body><hr/><center><h1>404. X</center><hr/></h1></body></html>"},
        {"request failure with another code",
         [](RequestPtr, void*) { throw HttpRequestException("No way.", 403); }, 403,
         "<html><body><hr/><center><h1>403. No way.</center><hr/></h1></body></html>"},
        {"SetResponseNotFound", [](RequestPtr request, void*) { request->SetResponseNotFound(); },
         404,
         "<html><body><hr/><center><h1>404. Could not find content for uri.</center><hr/></h1>"
         "</body></html>"},
        {"request failure with code 0",
         [](RequestPtr, void*) { throw HttpRequestException("Hidden.", 0); }, 500, kInternal},
        {"std::runtime_error", [](RequestPtr, void*) { throw std::runtime_error("boom"); }, 500,
         kInternal},
        {"HttpServerException", [](RequestPtr, void*) { throw HttpServerException("setup"); }, 500,
         kInternal},
        {"not a std::exception", [](RequestPtr, void*) { throw 42; }, 500, kInternal},
        {"empty handler", RequestHandler(), 500, kInternal},
    };
    for (const ErrorPageCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestServer server(c.handler, 1);
        RawResponse response = server.Send("GET", "/fail");
        ASSERT_TRUE(response.received);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.reason, c.reason);
        EXPECT_NE(response.body.find(c.reason), std::string::npos);
        EXPECT_EQ(response.Header("Connection"), "close");
        EXPECT_EQ(response.Header("Content-Type"), "text/html");
    }
}

TEST(HttpServer, ErrorPageReplacesHeadersButKeepsBodyBytesInFront) {
    TestServer server([](RequestPtr request, void*) {
        request->SetResponseAttr("X-Before", "1");
        Reply(request, "partial");
        throw std::runtime_error("late failure");
    });
    RawResponse response = server.Send("GET", "/");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.Header("X-Before"), "");
    EXPECT_EQ(response.body.rfind("partial<HTML>", 0), 0u) << response.body;
}

TEST(HttpServer, UnknownMethodFailsInHandlerWith500) {
    TestServer server([](RequestPtr request, void*) {
        request->GetRequestType();
        Reply(request, "not reached");
    });
    RawResponse response = server.Send("DELETE", "/thing");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.reason,
              "<html><body><hr/><center><h1>500. Internal error.</center><hr/></h1></body></html>");
}

// libevent frames a reply to CONNECT by the end of the connection only (no
// Content-Length), so the connection must end after it, whatever the client
// asked for.
TEST(HttpServer, RefusedConnectEndsItsConnection) {
    TestServer server([](RequestPtr request, void*) { request->GetRequestType(); });
    const std::string target = "127.0.0.1:" + std::to_string(server.Port());
    const std::string requests[] = {
        "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n",
        "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
        "CONNECT " + target + " HTTP/1.0\r\n\r\n",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        RawConnection connection;
        ASSERT_TRUE(connection.Connect(server.Port()));
        ASSERT_TRUE(connection.Send(request));
        const RawResponse response = TestHttp::ParseResponse(connection.ReadUntilClose());
        EXPECT_EQ(response.status, 500);
        EXPECT_NE(response.body.find("500. Internal error."), std::string::npos);
        EXPECT_TRUE(connection.SeesClose());  // not the receive timeout
    }
}

TEST(HttpServer, EveryParsedMethodReachesTheHandler) {
    // The server is built with {Get, Post}: the list validates, it does not filter.
    std::atomic<int> calls{0};
    TestServer server([&calls](RequestPtr request, void*) {
        ++calls;
        request->SetResponseAttr("X-Reached", "yes");
    });
    const char* methods[] = {"GET", "POST", "PUT", "HEAD", "OPTIONS", "DELETE", "PATCH"};
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        RawResponse response = server.Send(method, "/");
        EXPECT_EQ(response.statusLine, "HTTP/1.1 200 ");
        EXPECT_EQ(response.Header("X-Reached"), "yes");
    }
    EXPECT_EQ(calls.load(), 7);
}

TEST(HttpServer, RefusesAllowedTypesOutsideTheFourBeforeStartingWorkers) {
    // The port is taken: a worker that started would fail to bind instead.
    TestServer occupant([](RequestPtr, void*) {});
    const std::vector<RequestType> lists[] = {
        {Network::Get, Network::Options},
        {static_cast<RequestType>(7)},
    };
    for (const auto& allowed : lists) {
        size_t threadsBefore = CountThreads();
        try {
            HttpServer server("127.0.0.1", occupant.Port(), 2, RequestHandler(), nullptr, allowed);
            FAIL() << "constructor returned";
        } catch (const HttpRequestException& e) {
            EXPECT_STREQ(e.what(), "Method not allowed.");
            EXPECT_EQ(e.ErrorCode(), 0);
        }
        EXPECT_EQ(CountThreads(), threadsBefore);
    }
}

TEST(HttpServer, PortInUseFailsToBindAndLeavesNoWorker) {
    TestServer occupant([](RequestPtr, void*) {});
    size_t threadsBefore = CountThreads();
    try {
        HttpServer server("127.0.0.1", occupant.Port(), 3, RequestHandler(), nullptr, {});
        FAIL() << "constructor returned";
    } catch (const HttpServerException& e) {
        EXPECT_STREQ(e.what(), "Failed to bind server socket.");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
    EXPECT_EQ(CountThreads(), threadsBefore);
}

TEST(HttpServer, UnavailableAddressFailsToBind) {
    EXPECT_THROW(HttpServer("192.0.2.1", 0, 1, RequestHandler(), nullptr, {}), HttpServerException);
}

TEST(HttpServer, NoWorkersMeansNothingListens) {
    size_t threadsBefore = CountThreads();
    HttpServer server("127.0.0.1", 0, 0, RequestHandler(), nullptr, {Network::Get});
    EXPECT_EQ(server.GetPort(), 0);
    EXPECT_EQ(CountThreads(), threadsBefore);
}

TEST(HttpServer, ServesTwoConnectionsAtOnce) {
    TestServer server([](RequestPtr request, void*) { Reply(request, request->GetPath()); }, 4);
    RawConnection first;
    RawConnection second;
    ASSERT_TRUE(first.Connect(server.Port()));
    ASSERT_TRUE(second.Connect(server.Port()));
    ASSERT_TRUE(first.Send(BuildRequest(server.Port(), "GET", "/first")));
    ASSERT_TRUE(second.Send(BuildRequest(server.Port(), "GET", "/second")));
    EXPECT_EQ(TestHttp::ParseResponse(second.ReadUntilClose()).body, "/second");
    EXPECT_EQ(TestHttp::ParseResponse(first.ReadUntilClose()).body, "/first");
}

TEST(HttpServer, ServesManyRequestsAcrossWorkers) {
    TestServer server([](RequestPtr request, void*) { Reply(request, request->GetPath()); }, 4);
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&server, &served, i] {
            for (int j = 0; j < 10; ++j) {
                std::string path = "/c" + std::to_string(i) + "/" + std::to_string(j);
                if (server.Send("GET", path).body == path) {
                    ++served;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(served.load(), 80);
}

TEST(HttpServer, IdleServerAnswersARequest) {
    // Workers wait in their event loop; a request after a quiet spell is
    // answered without any polling pass (checked functionally only).
    TestServer server([](RequestPtr request, void*) { Reply(request, "awake"); }, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.Send("GET", "/").body, "awake");
}

TEST(HttpServer, DestructorStopsWorkersAndClosesSockets) {
    size_t threadsBefore = CountThreads();
    auto server =
        std::make_unique<TestServer>([](RequestPtr request, void*) { Reply(request, "x"); }, 4);
    uint16_t port = server->Port();
    EXPECT_EQ(CountThreads(), threadsBefore + 4 + server->HandlerThreads());
    EXPECT_EQ(server->Send("GET", "/").body, "x");

    // An idle keep-alive connection must not hold the shutdown up.
    RawConnection idle;
    ASSERT_TRUE(idle.Connect(port));
    ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    server.reset();
    EXPECT_EQ(CountThreads(), threadsBefore);
    std::string rest = idle.ReadUntilClose();
    EXPECT_EQ(rest.rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_TRUE(idle.SeesClose());
    // Every worker's copy of the listening socket is closed: nothing accepts.
    RawConnection late;
    EXPECT_FALSE(late.Connect(port));
}

}  // namespace
