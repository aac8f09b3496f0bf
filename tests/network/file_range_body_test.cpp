// Reply pieces that name ranges of a file, over real sockets: the bytes the
// ranges hold arrive in order on both write paths (the first piece goes
// through libevent, later ones straight from the producing thread, the rest
// of a full socket through libevent again), and a range the file no longer
// holds ends the connection instead of hanging it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestServer.h"
#include "core/network/IResponseBody.h"
#include "core/platform/File.h"
#include "tests/support/TestHttpClient.h"

namespace {

using Network::BodyPiece;
using Network::FileRange;
using NetworkTest::TestServer;
using RequestPtr = std::shared_ptr<Network::IHttpRequest>;
using File = std::shared_ptr<const Platform::ReadOnlyFile>;

constexpr size_t kFileBytes = size_t(8) << 20;

// Part of a piece: bytes of its own when `text` is set, else a range.
struct Part {
    const char* text;
    int64_t offset;
    size_t length;
};
using PieceScript = std::vector<Part>;  // bytes first, then ranges

class RangeBody : public Network::IResponseBody {
public:
    RangeBody(File file, std::vector<PieceScript> pieces, int64_t length,
              std::atomic<int>* destroyed)
        : file(std::move(file)), pieces(std::move(pieces)), length(length), destroyed(destroyed) {}
    ~RangeBody() override { ++*destroyed; }

    int64_t GetLength() const override { return length; }
    bool NextChunk(Network::BodyChunk&) override { return false; }  // never asked
    bool NextPiece(BodyPiece& piece) override {
        for (const Part& part : pieces[next]) {
            if (part.text) {
                piece.bytes.insert(piece.bytes.end(), part.text, part.text + strlen(part.text));
            } else {
                piece.ranges.push_back(FileRange{file, part.offset, part.length});
            }
        }
        return ++next < pieces.size();
    }

private:
    File file;
    std::vector<PieceScript> pieces;
    int64_t length;
    std::atomic<int>* destroyed;
    size_t next = 0;
};

// The bytes the pieces stand for, read from `content`.
std::string Expected(const std::string& content, const std::vector<PieceScript>& pieces) {
    std::string bytes;
    for (const PieceScript& piece : pieces) {
        for (const Part& part : piece) {
            bytes += part.text ? std::string(part.text)
                               : content.substr(size_t(part.offset), part.length);
        }
    }
    return bytes;
}

class FileRangeBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 random(27);
        content.resize(kFileBytes);
        for (char& c : content) {
            c = char(random());
        }
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        std::fclose(out);
        file = Platform::ReadOnlyFile::Open(path);
        ASSERT_TRUE(file);
    }
    void TearDown() override { std::remove(path.c_str()); }

    const std::string path = ::testing::TempDir() + "/file_range_body_" + std::to_string(getpid());
    std::string content;
    File file;
};

TEST_F(FileRangeBodyTest, RangesArriveInOrderOnEveryPathAndBrokenOnesEndTheConnection) {
    const int64_t end = int64_t(kFileBytes);
    struct {
        const char* name;
        std::vector<PieceScript> pieces;
        bool known;          // Content-Length (else chunked)
        bool fileHoldsThem;  // false: a range past the file's end
    } cases[] = {
        {"ranges in the first piece", {{{"moof", 0, 0}, {nullptr, 10, 1000}}}, true, true},
        {"bytes and ranges, pieces after the first",
         {{{"head", 0, 0}}, {{"a", 0, 0}, {nullptr, 0, 3}, {nullptr, 3, 5}}, {{nullptr, 900, 7}}},
         true,
         true},
        // More than the socket takes at once: the producing thread writes
        // what it can, the rest of a range goes through libevent.
        {"megabytes of ranges",
         {{{"head", 0, 0}},
          {{nullptr, 0, size_t(3) << 20}},
          {{"x", 0, 0}, {nullptr, 5, size_t(4) << 20}, {nullptr, end - 9, 9}}},
         true,
         true},
        {"megabytes chunked",
         {{{"head", 0, 0}}, {{nullptr, 1, size_t(5) << 20}}, {{nullptr, 0, 2}}},
         false,
         true},
        {"past the end, first piece", {{{nullptr, end - 10, 20}}}, true, false},
        {"past the end, later piece",
         {{{"head", 0, 0}}, {{nullptr, 0, size_t(2) << 20}, {nullptr, end - 10, 20}}},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t length = 0;
        for (const PieceScript& piece : c.pieces) {
            for (const Part& part : piece) {
                length += part.text ? int64_t(strlen(part.text)) : int64_t(part.length);
            }
        }
        std::atomic<int> destroyed{0};
        auto server = std::make_unique<TestServer>([&](RequestPtr request, void*) {
            request->SetResponseBody(
                std::make_unique<RangeBody>(file, c.pieces, c.known ? length : -1, &destroyed));
        });
        const TestHttp::RawResponse response = server->Send("GET", "/ranges");
        server.reset();
        EXPECT_EQ(destroyed.load(), 1);
        if (!c.fileHoldsThem) {
            // The connection ends short of the promise, it does not hang.
            EXPECT_LT(response.body.size(), size_t(length));
            continue;
        }
        ASSERT_EQ(response.status, 200);
        if (c.known) {
            EXPECT_EQ(response.Header("Content-Length"), std::to_string(length));
            EXPECT_TRUE(response.body == Expected(content, c.pieces));
        } else {
            EXPECT_EQ(response.Header("Transfer-Encoding"), "chunked");
            const std::string last = "\r\n0\r\n\r\n";
            ASSERT_GT(response.body.size(), size_t(length) + last.size());
            EXPECT_EQ(response.body.substr(response.body.size() - last.size()), last);
        }
    }
}

}  // namespace
