#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestServer.h"
#include "core/network/IResponseBody.h"
#include "tests/support/TestHttpClient.h"

namespace {

using Network::IHttpRequest;
using Network::IResponseBody;
using NetworkTest::TestServer;
using TestHttp::RawResponse;
using RequestPtr = std::shared_ptr<IHttpRequest>;

// A body that hands out fixed pieces, promises `length` (-1: unknown) and
// throws instead of delivering the piece at `throwAt` (-1: never); counts the
// calls of AfterLastPiece in `prepared` when given.
class ScriptedBody : public IResponseBody {
public:
    ScriptedBody(std::vector<std::string> pieces, int64_t length, int throwAt,
                 std::atomic<int>* destroyed, std::atomic<int>* prepared = nullptr)
        : pieces(std::move(pieces)),
          length(length),
          throwAt(throwAt),
          destroyed(destroyed),
          prepared(prepared) {}
    ~ScriptedBody() override {
        if (destroyed) {
            ++*destroyed;
        }
    }

    int64_t GetLength() const override { return length; }
    bool NextChunk(Network::BodyChunk& chunk) override {
        if (next == throwAt) {
            throw std::runtime_error("production failed");
        }
        const std::string& piece = pieces[next++];
        chunk.insert(chunk.end(), piece.begin(), piece.end());
        return next < static_cast<int>(pieces.size());
    }
    void AfterLastPiece() override {
        // Only after the last piece, never twice.
        if (prepared) {
            *prepared += next == static_cast<int>(pieces.size()) ? 1 : 100;
        }
    }

private:
    std::vector<std::string> pieces;
    int64_t length;
    int throwAt;
    std::atomic<int>* destroyed;
    std::atomic<int>* prepared;
    int next = 0;
};

// Decodes a chunked body; `complete` tells whether the last-chunk marker and
// the final line end arrived.
std::string Dechunk(const std::string& raw, bool* complete) {
    std::string body;
    size_t at = 0;
    *complete = false;
    while (true) {
        size_t lineEnd = raw.find("\r\n", at);
        if (lineEnd == std::string::npos) {
            return body;
        }
        const std::string sizeLine = raw.substr(at, lineEnd - at);
        if (sizeLine.empty() ||
            sizeLine.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return body;
        }
        const size_t size = std::stoul(sizeLine, nullptr, 16);
        at = lineEnd + 2;
        if (size == 0) {
            *complete = raw.compare(at, 2, "\r\n") == 0 && at + 2 == raw.size();
            return body;
        }
        if (at + size + 2 > raw.size()) {
            body += raw.substr(at);
            return body;
        }
        body += raw.substr(at, size);
        at += size + 2;
    }
}

TEST(ResponseBody, StreamsWithTheRightFraming) {
    struct {
        const char* name;
        const char* prefix;  // appended with SetResponseString before the body
        std::vector<std::string> pieces;
        int64_t length;
        int throwAt;
        const char* wantBody;  // what a well-framed reply carries
        bool wellFramed;       // false: the connection must end before the promise is met
    } cases[] = {
        {"known length", "", {"abc", "", "defg"}, 7, -1, "abcdefg", true},
        {"known length, last piece empty", "", {"abc", "defg", ""}, 7, -1, "abcdefg", true},
        {"empty body", "", {""}, 0, -1, "", true},
        {"buffered bytes in front", "head:", {"abc", "defg"}, 7, -1, "head:abcdefg", true},
        {"unknown length", "", {"abc", "", "defg"}, -1, -1, "abcdefg", true},
        {"unknown length, buffered bytes in front", "head:", {"x", "yz"}, -1, -1, "head:xyz", true},
        {"fewer bytes than promised", "", {"abc", "de"}, 9, -1, "", false},
        {"more bytes than promised", "", {"abc", "defg"}, 5, -1, "", false},
        {"more bytes than promised, late", "", {"abc", "de", "fgh"}, 6, -1, "", false},
        {"fewer bytes than promised, late", "", {"abc", "de", "f"}, 9, -1, "", false},
        {"throws with a known length", "", {"abc", "defg"}, 7, 1, "", false},
        {"throws with an unknown length", "", {"abc", "defg"}, -1, 1, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> destroyed{0};
        std::atomic<int> prepared{0};
        auto server = std::make_unique<TestServer>([&](RequestPtr request, void*) {
            request->SetResponseCode(201);
            request->SetResponseAttr("X-Test", "body");
            if (*c.prefix) {
                request->SetResponseString(c.prefix);
            }
            request->SetResponseBody(std::make_unique<ScriptedBody>(c.pieces, c.length, c.throwAt,
                                                                    &destroyed, &prepared));
        });
        RawResponse response = server->Send("GET", "/stream");
        // The body is destroyed once, at the latest when the server stops.
        server.reset();
        EXPECT_EQ(destroyed.load(), 1);
        // Prepared for what comes next once its last piece is made (whether
        // it was the first or a later one), never after a failure.
        if (c.wellFramed) {
            EXPECT_EQ(prepared.load(), 1);
        } else if (c.throwAt >= 0) {
            EXPECT_EQ(prepared.load(), 0);
        }
        if (!c.wellFramed && !response.received) {
            // Closed before the header block arrived whole: also not a reply.
            continue;
        }
        ASSERT_TRUE(response.received);
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.Header("X-Test"), "body");
        const std::string contentLength = response.Header("Content-Length");
        const bool chunked = response.Header("Transfer-Encoding") == "chunked";
        if (c.length >= 0) {
            ASSERT_FALSE(chunked);
            ASSERT_EQ(contentLength,
                      std::to_string(c.length + static_cast<int64_t>(std::strlen(c.prefix))));
            if (c.wellFramed) {
                EXPECT_EQ(response.body, c.wantBody);
            } else {
                EXPECT_LT(response.body.size(), std::stoul(contentLength));
            }
        } else {
            ASSERT_TRUE(chunked);
            EXPECT_EQ(contentLength, "");
            bool complete = false;
            const std::string body = Dechunk(response.body, &complete);
            EXPECT_EQ(complete, c.wellFramed);
            if (c.wellFramed) {
                EXPECT_EQ(body, c.wantBody);
            }
        }
    }
}

// Before the headers leave, a failing body still gets the error page; a HEAD
// request gets the headers (with the length) and no body, and the body is not
// asked for any piece.
TEST(ResponseBody, FailureBeforeTheHeadersAndHeadRequests) {
    std::atomic<int> destroyed{0};
    std::atomic<int> calls{0};
    class CountingBody : public ScriptedBody {
    public:
        CountingBody(std::atomic<int>* destroyed, std::atomic<int>* calls, int throwAt)
            : ScriptedBody({"abc", "def"}, 6, throwAt, destroyed), calls(calls) {}
        bool NextChunk(Network::BodyChunk& chunk) override {
            ++*calls;
            return ScriptedBody::NextChunk(chunk);
        }
        std::atomic<int>* calls;
    };
    TestServer server([&](RequestPtr request, void*) {
        request->SetResponseAttr("X-Test", "body");
        request->SetResponseBody(std::make_unique<CountingBody>(
            &destroyed, &calls, request->GetPath() == "/fail-first" ? 0 : -1));
    });

    RawResponse failed = server.Send("GET", "/fail-first");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.reason,
              "<html><body><hr/><center><h1>500. Internal error.</center><hr/></h1></body></html>");
    EXPECT_EQ(failed.Header("X-Test"), "");

    calls = 0;
    RawResponse head = server.Send("HEAD", "/head");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("X-Test"), "body");
    EXPECT_EQ(head.Header("Content-Length"), "6");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
