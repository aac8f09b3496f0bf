// The media routes over real sockets through a whole MediaServer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerFixture.h"
#include "TsReader.h"
#include "core/vod/SessionKey.h"
#include "tests/support/TestHttpClient.h"

namespace {

using TestHttp::RawResponse;

// Runs the media routes of a complete server over real sockets and checks the status, headers and
// body of the answers. A test posts a file's path to getMediaInfo, takes the playlist target out
// of the answer, cuts it after the last slash and asks for segments under that base. Where the
// answer carries no uri, or the expected text must be known beforehand, the key comes from
// MakeSessionKey instead. The getMediaInfo call has to come first, since a key without a session
// is answered 404.
const std::string kFixture = std::string(QEL_FIXTURE_DIR) + "/h264_aac.mp4";

class MediaHttpTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test can rely on a session that
    // another one opened.
    ServerFixture fixture;
};

// The "uri" repeats the Host, which is always one that names this machine:
// a foreign one is refused before getMediaInfo runs.
TEST_F(MediaHttpTest, GetMediaInfoAnswersThePlaylistUriForTheHostHeader) {
    // Computed from the path alone, so the whole expected body can be written down before the
    // first request.
    const std::string key = MakeSessionKey(kFixture);
    const std::string tail = "/media/vod/" + key + "/playlist.m3u8\"}]}";
    const std::string local = "127.0.0.1:" + std::to_string(fixture.Port());
    const struct {
        std::string host;
        std::string body;
    } cases[] = {
        {"", "{\"data\":[{\"protocol\":\"hls\",\"uri\":\"http://" + local + tail},
        {"192.168.1.20:8064",
         "{\"data\":[{\"protocol\":\"hls\",\"uri\":\"http://192.168.1.20:8064" + tail},
        {"[::1]:8064", "{\"data\":[{\"protocol\":\"hls\",\"uri\":\"http://[::1]:8064" + tail},
        {"LocalHost.", "{\"data\":[{\"protocol\":\"hls\",\"uri\":\"http://LocalHost." + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        for (int time = 0; time < 2; ++time) {  // same path, same uri
            const RawResponse answer = fixture.MediaInfo(kFixture, c.host);
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, c.body);
            // Comparing the list of values also fails when the header is missing or sent twice.
            EXPECT_EQ(answer.HeaderValues("Content-Type"),
                      std::vector<std::string>{"application/json;charset=UTF-8"});
        }
    }
    // The path is the one accepted above, so only the host can cause this refusal.
    const RawResponse foreign = fixture.MediaInfo(kFixture, "evil.example:8064");
    EXPECT_EQ(foreign.status, 421);
    EXPECT_EQ(foreign.body, "");
}

TEST_F(MediaHttpTest, GetMediaInfoRefusals) {
    const struct {
        const char* method;
        std::string body;
        // A well-formed request for a missing file gets 200, so callers must look at the empty
        // body to notice the failure.
        int status;
    } cases[] = {
        {"GET", "", 404},
        {"GET", "{\"path\":\"" + kFixture + "\"}", 404},
        {"POST", "{\"nopath\":1}", 404},
        {"POST", "not json", 404},
        {"POST", "{\"path\":7}", 404},
        {"POST", "{\"path\":\"/nonexistent/movie.mp4\"}", 200},
    };
    for (const auto& c : cases) {
        const RawResponse answer = fixture.Request(c.method, "/media/getMediaInfo", c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.body;
        EXPECT_EQ(answer.body, "") << c.method << " " << c.body;
    }
    // A missing file keeps answering empty and leaves no session: its key
    // is unknown.
    EXPECT_EQ(fixture.MediaInfo("/nonexistent/movie.mp4").body, "");
    // The empty answer holds no uri to cut a base from, so the key is derived from the path.
    const std::string base = "/media/vod/" + MakeSessionKey("/nonexistent/movie.mp4") + "/";
    for (const char* name : {"playlist.m3u8", "0.ts"}) {
        const RawResponse answer = fixture.Request("GET", base + name);
        EXPECT_EQ(answer.status, 404) << name;
        EXPECT_EQ(answer.body, "") << name;
    }
}

TEST_F(MediaHttpTest, PlaylistAndSegmentsCarryTheirTypeAndTwoServerLines) {
    const std::string target = ServerFixture::PlaylistTarget(fixture.MediaInfo(kFixture));
    // Stops here because on an empty target rfind gives npos, npos + 1 wraps to 0, and the base
    // would silently become empty.
    ASSERT_FALSE(target.empty());
    const std::string base = target.substr(0, target.rfind('/') + 1);

    const RawResponse playlist = fixture.Request("GET", target);
    EXPECT_EQ(playlist.status, 200);
    EXPECT_EQ(playlist.HeaderValues("Content-Type"),
              std::vector<std::string>{"application/x-mpegURL"});
    EXPECT_EQ(playlist.HeaderValues("Server"), std::vector<std::string>{"orlandewerk"});
    // The 25 s are listed as 10 + 10 + 5, and the names are relative to the playlist's own folder.
    EXPECT_EQ(playlist.body,
              "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXTINF:10,\n0.ts\n#EXTINF:10,\n1.ts\n#EXTINF:5,\n2.ts\n#EXT-X-ENDLIST\n");

    for (const char* name : {"0.ts", "1.ts", "2.ts"}) {
        const RawResponse segment = fixture.Request("GET", base + name);
        EXPECT_EQ(segment.status, 200) << name;
        EXPECT_EQ(segment.HeaderValues("Content-Type"), std::vector<std::string>{"video/MP2T"});
        EXPECT_EQ(segment.HeaderValues("Server"), std::vector<std::string>{"orlandewerk"});
        const TsReader::Segment parsed = TsReader::Parse(segment.body);
        EXPECT_EQ(parsed.error, "") << name;
        // A segment can parse without error and still carry no packets, so both are checked.
        EXPECT_FALSE(parsed.pes.empty()) << name;
    }
}

TEST_F(MediaHttpTest, RefusedMediaRequests) {
    // Opens the session, so the rows built on base fail because of the name asked for, not because
    // of an unknown key.
    const std::string target = ServerFixture::PlaylistTarget(fixture.MediaInfo(kFixture));
    const std::string base = target.substr(0, target.rfind('/') + 1);
    const std::string key = MakeSessionKey(kFixture);
    const struct {
        std::string path;
        int status;
        // Tells apart refusals that carry a page from those with no body at all; the page's text
        // is not compared.
        bool emptyBody;
    } cases[] = {
        {base + "3.ts", 404, false},        // past the end: the not-found page
        {base + "-1.ts", 404, false},       // before the start
        {base + "x.ts", 500, false},        // no number
        {"/media/vod/" + key, 404, false},  // neither playlist nor segment
        {"/media/vod/00000000000000000000000000000000/playlist.m3u8", 404, true},
        {"/media/vod", 404, true},
        {"/media", 404, true},
        {"/media/other/x", 404, true},
        {"/media/live/anything", 200, true},
    };
    for (const auto& c : cases) {
        const RawResponse answer = fixture.Request("GET", c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body.empty(), c.emptyBody) << c.path;
    }
    // The server still serves the session after the failures.
    EXPECT_EQ(fixture.Request("GET", base + "0.ts").status, 200);
}

}  // namespace
