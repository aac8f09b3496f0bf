// Conditional requests for playlists and segments over real sockets through a
// whole MediaServer: the validators on the wire, 304 on a match, the whole
// answer otherwise, and new validators once the file is rewritten.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "ServerFixture.h"
#include "tests/support/MadeMedia.h"
#include "tests/support/TestHttpClient.h"

namespace fs = std::filesystem;

namespace {

using TestHttp::RawResponse;

const std::string kFixtures = QEL_FIXTURE_DIR;

// Each test gets its own server and its own copy of the fixture movie, so a test may overwrite the
// file without touching the shared fixture or another test. SetUp must copy the movie before it
// asks for the media info, because the answer supplies the address from which every later request
// is built.
class CacheHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("qel_cache_http_" + std::to_string(std::random_device()()));
        // Clears anything left under the same name, since copy_file without options fails when its
        // target already exists.
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "movie.mp4").string();
        fs::copy_file(kFixtures + "/h264_aac.mp4", path);
        const std::string target = ServerFixture::PlaylistTarget(fixture.MediaInfo(path));
        // Keeps everything up to and including the last slash: "/media/vod/k/playlist.m3u8"
        // becomes "/media/vod/k/", to which Get appends a bare name such as "0.ts".
        base = target.substr(0, target.rfind('/') + 1);
    }
    void TearDown() override {
        // The error_code overload reports a failed removal instead of throwing. The fixture member
        // is destroyed only after TearDown, so the server still exists at this point.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // An empty ifNoneMatch sends no such header at all. Any other value goes out as given, so
    // callers pass an entity tag with its double quotes.
    RawResponse Get(const std::string& name, const std::string& ifNoneMatch = std::string()) {
        std::vector<std::string> headers;
        if (!ifNoneMatch.empty()) {
            headers.push_back("If-None-Match: " + ifNoneMatch);
        }
        return TestHttp::Exchange(fixture.Port(), "GET", base + name, "", headers);
    }

    ServerFixture fixture;
    fs::path folder;
    std::string path;
    std::string base;  // /media/vod/<key>/
};

// The playlist has to stay first: the rewrite test compares bodies only from index 1 on.
const struct {
    const char* name;
    const char* cacheControl;
} kAnswers[] = {
    {"playlist.m3u8", "max-age=10"},
    {"0.ts", "max-age=600"},
    {"1.ts", "max-age=600"},
    {"2.ts", "max-age=600"},
};

TEST_F(CacheHttpTest, ValidatorsOnTheWireAnd304OnAMatch) {
    std::set<std::string> tags;
    for (const auto& answer : kAnswers) {
        SCOPED_TRACE(answer.name);
        const RawResponse full = Get(answer.name);
        ASSERT_EQ(full.status, 200);
        const std::string etag = full.Header("ETag");
        EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{16}\""))) << etag;
        // Comparing the list of values, here and below, also catches a header that was sent twice.
        EXPECT_EQ(full.HeaderValues("ETag").size(), 1u);
        EXPECT_EQ(full.HeaderValues("Cache-Control"),
                  std::vector<std::string>{answer.cacheControl});
        EXPECT_EQ(full.HeaderValues("Server"), std::vector<std::string>{"orlandewerk"});
        tags.insert(etag);

        const RawResponse again = Get(answer.name, etag);
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
        EXPECT_EQ(again.HeaderValues("ETag"), std::vector<std::string>{etag});
        EXPECT_EQ(again.HeaderValues("Cache-Control"),
                  std::vector<std::string>{answer.cacheControl});
        EXPECT_TRUE(again.HeaderValues("Content-Type").empty());

        const RawResponse other = Get(answer.name, "\"0000000000000000\"");
        EXPECT_EQ(other.status, 200);
        EXPECT_EQ(other.body, full.body);
        EXPECT_EQ(other.Header("ETag"), etag);
    }
    // The set drops duplicates, so four entries mean that no two answers share a tag.
    EXPECT_EQ(tags.size(), std::size(kAnswers));

    // Failures carry no validator, whatever the request asks.
    for (const char* name : {"3.ts", "-1.ts", "x.ts"}) {
        // In HTTP, "*" matches any existing representation, so a 304 here would mean the condition
        // was applied to a segment that does not exist.
        const RawResponse failed = Get(name, "*");
        EXPECT_NE(failed.status, 200) << name;
        EXPECT_NE(failed.status, 304) << name;
        EXPECT_TRUE(failed.HeaderValues("ETag").empty()) << name;
        EXPECT_TRUE(failed.HeaderValues("Cache-Control").empty()) << name;
    }
}

// A 304 keeps the connection in step: curl sends the next request on it.
TEST_F(CacheHttpTest, A304LeavesTheConnectionReadyForTheNextRequest) {
    const std::string url = "http://127.0.0.1:" + std::to_string(fixture.Port()) + base + "1.ts";
    const std::string etag = Get("1.ts").Header("ETag");
    // The doubled backslash leaves \n for curl to expand. num_connects counts the new connections
    // a transfer made, so 1 and then 0 shows that the second request reused the first one's
    // connection.
    const std::string written = "%{http_code} %{size_download} %{num_connects}\\n";
    // --next starts a fresh set of options, which keeps If-None-Match off the second request and
    // is why the other options are repeated. The single quotes protect the tag's own double quotes
    // from the shell.
    const TestMedia::CommandResult run = TestMedia::RunShell(
        "curl -sS --max-time 20 -o /dev/null -w '" + written + "' -H 'If-None-Match: " + etag +
        "' '" + url + "' --next -sS --max-time 20 -o /dev/null -w '" + written + "' '" + url +
        "' 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string size = std::to_string(Get("1.ts").body.size());
    EXPECT_EQ(run.output, "304 0 1\n200 " + size + " 0\n");
}

TEST_F(CacheHttpTest, ARewrittenFileGetsNewValidatorsAndIsServedAnew) {
    // The old answers are fetched before the file is overwritten, as their tags and bodies cannot
    // be had afterwards.
    std::vector<RawResponse> before;
    for (const auto& answer : kAnswers) {
        before.push_back(Get(answer.name));
        ASSERT_EQ(before.back().status, 200) << answer.name;
    }

    // Another film of the same length written in place under the same name.
    TestMedia::MadeMedia other("other.mp4",
                               "-f lavfi -i testsrc=size=160x90:rate=25:duration=25.72 "
                               "-f lavfi -i sine=frequency=880:duration=25.72 "
                               "-c:v libx264 -preset ultrafast -c:a aac -shortest");
    ASSERT_TRUE(other.Made()) << other.Output();
    fs::copy_file(other.Path(), path, fs::copy_options::overwrite_existing);

    for (size_t i = 0; i < std::size(kAnswers); ++i) {
        SCOPED_TRACE(kAnswers[i].name);
        const std::string oldTag = before[i].Header("ETag");
        // The request goes to the same address with the old tag, so a 304 here would leave a
        // client with the former film.
        const RawResponse after = Get(kAnswers[i].name, oldTag);
        ASSERT_EQ(after.status, 200);
        EXPECT_NE(after.Header("ETag"), oldTag);
        EXPECT_EQ(Get(kAnswers[i].name, after.Header("ETag")).status, 304);
        // The playlist body is not compared, because films of equal length may list the same
        // segments; its tag must change all the same.
        if (i > 0) {
            EXPECT_NE(after.body, before[i].body);  // segments of another film
        }
    }
}

}  // namespace
