// Every epoll_ctl of this process goes through the wrapper below, which
// counts the removals from a poll set that name a number with no open file
// (EBADF) or with a file that was never in that set (ENOENT): the socket of
// that number was closed before its events left the set, and meanwhile the
// number may have gone to another thread's file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestServer.h"
#include "core/network/IResponseBody.h"
#include "tests/support/TestHttpClient.h"

namespace {

std::atomic<int> lateRemovals{0};

using EpollCtl = int (*)(int, int, int, epoll_event*);

EpollCtl RealEpollCtl() {
    static const auto real = reinterpret_cast<EpollCtl>(dlsym(RTLD_NEXT, "epoll_ctl"));
    return real;
}

}  // namespace

extern "C" int epoll_ctl(int set, int operation, int fd, epoll_event* event) {
    const int result = RealEpollCtl()(set, operation, fd, event);
    if (result != 0 && operation == EPOLL_CTL_DEL && (errno == EBADF || errno == ENOENT)) {
        ++lateRemovals;
    }
    return result;
}

namespace {

using NetworkTest::TestServer;
using TestHttp::RawConnection;

// A body of `size` bytes in pieces of 64 KiB.
class Filler : public Network::IResponseBody {
public:
    explicit Filler(int64_t size) : left(size) {}
    int64_t GetLength() const override { return -1; }
    bool NextChunk(Network::BodyChunk& chunk) override {
        const int64_t piece = std::min<int64_t>(left, 65536);
        chunk.assign(static_cast<size_t>(piece), 'x');
        left -= piece;
        return left > 0;
    }

private:
    int64_t left;
};

Network::RequestHandler FillerReplies() {
    return [](std::shared_ptr<Network::IHttpRequest> request, void*) {
        const bool big = request->GetPath().find("big") != std::string::npos;
        request->SetResponseBody(std::make_unique<Filler>(big ? 8000000 : 1000));
    };
}

// Replies the server ends by closing the connection ("Connection: close"),
// from clients in parallel: no connection's number is removed from a poll set
// after its socket is closed.
TEST(DescriptorReuse, ClosedConnectionsLeaveThePollSetBeforeTheirSocketsClose) {
    ASSERT_NE(nullptr, RealEpollCtl());
    const int before = lateRemovals;
    {
        TestServer server(FillerReplies(), 4);
        std::vector<std::thread> clients;
        for (int client = 0; client < 8; ++client) {
            clients.emplace_back([&server] {
                for (int i = 0; i < 10; ++i) {
                    EXPECT_EQ(200, server.Send("GET", "/small").status);
                }
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
    }
    EXPECT_EQ(before, lateRemovals.load());
}

}  // namespace
