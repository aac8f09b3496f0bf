// Every reply of a whole server carries the Server header once: the
// dispatcher stamps it, and no route adds its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MediaServer.h"
#include "tests/support/TestHttpClient.h"

namespace {

using TestHttp::Exchange;
using TestHttp::RawResponse;

const std::string kFixtures = QEL_FIXTURE_DIR;

// The folder part of the playlist URI in a getMediaInfo answer: /media/vod/<key>/.
std::string SessionBase(const RawResponse& mediaInfo) {
    // If the prefix is missing, the second search starts at npos and finds nothing either. The
    // result keeps its last slash, so "/media/vod/k/playlist.m3u8" gives "/media/vod/k/" and
    // callers just append a file name.
    const size_t at = mediaInfo.body.find("/media/vod/");
    const size_t end = mediaInfo.body.find("playlist.m3u8", at);
    return at == std::string::npos || end == std::string::npos
               ? std::string()
               : mediaInfo.body.substr(at, end - at);
}

TEST(ServerHeader, OnePerReplyOnEveryRoute) {
    MediaServer server(0, 0, 2);
    ASSERT_TRUE(server.Initialize()) << server.StartupFailure();
    // The port is read back from the server once Initialize has succeeded, and all requests below
    // go there.
    const uint16_t port = server.HttpPort();
    auto mediaInfo = [&](const std::string& file) {
        return Exchange(port, "POST", "/media/getMediaInfo",
                        "{\"path\":\"" + kFixtures + "/" + file + "\"}");
    };
    // Asking for media info is what yields the folders that the segment rows below request from.
    // The first file is fetched as .ts segments, the second as init.mp4 and .m4s.
    const std::string ts = SessionBase(mediaInfo("h264_aac.mp4"));
    const std::string fmp4 = SessionBase(mediaInfo("hevc_aac.mp4"));
    ASSERT_FALSE(ts.empty());
    ASSERT_FALSE(fmp4.empty());
    // Fetched ahead of the table because the 304 row has to send this very tag back in
    // If-None-Match.
    const std::string etag = Exchange(port, "GET", ts + "0.ts").Header("ETag");
    ASSERT_FALSE(etag.empty());

    // Besides plain successes the rows take in the replies made off the normal path: unknown
    // routes, OPTIONS, a refused method, an unchanged segment and a foreign Host. The status check
    // proves that each row reached the reply it is meant for.
    const struct {
        const char* method;
        std::string target;
        std::string body;
        int status;
        std::vector<std::string> headers;
        std::string host;  // empty: 127.0.0.1:<port>
    } cases[] = {
        {"GET", "/", "", 404, {}, ""},
        {"GET", "/nosuchroute/x", "", 404, {}, ""},
        {"OPTIONS", "/", "", 200, {}, ""},
        {"OPTIONS", ts + "0.ts", "", 200, {}, ""},
        {"HEAD", "/system/getSystemInfo", "", 405, {}, ""},
        {"GET", "/system/getSystemInfo", "", 200, {}, ""},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"" + kFixtures + "\"}", 200, {}, ""},
        {"POST", "/system/getDirectoryContent", "{}", 404, {}, ""},
        {"POST",
         "/media/getMediaInfo",
         "{\"path\":\"" + kFixtures + "/h264_aac.mp4\"}",
         200,
         {},
         ""},
        {"GET", "/media/live/x", "", 200, {}, ""},
        {"GET", "/web/", "", 200, {}, ""},
        {"GET", "/web/nosuch.html", "", 200, {}, ""},
        {"GET", ts + "playlist.m3u8", "", 200, {}, ""},
        {"GET", ts + "0.ts", "", 200, {}, ""},
        {"GET", ts + "0.ts", "", 304, {"If-None-Match: " + etag}, ""},
        {"GET", fmp4 + "playlist.m3u8", "", 200, {}, ""},
        {"GET", fmp4 + "init.mp4", "", 200, {}, ""},
        {"GET", fmp4 + "0.m4s", "", 200, {}, ""},
        {"GET", "/system/getSystemInfo", "", 421, {}, "elsewhere.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const RawResponse r = Exchange(port, c.method, c.target, c.body, c.headers, c.host);
        ASSERT_TRUE(r.received);
        EXPECT_EQ(r.status, c.status);
        // Comparing the whole list checks count and value together: a reply without the header
        // gives an empty list, one stamped twice gives two entries.
        EXPECT_EQ(r.HeaderValues("Server"), std::vector<std::string>{"orlandewerk"});
    }
    server.Stop();
}

}  // namespace
