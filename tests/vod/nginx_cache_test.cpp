// nginx with proxy_cache in front of a whole server: the second viewer of a
// file is served from the cache alone, a cache that revalidates is answered
// 304 without a cut, and a file changed on disk reaches viewers through the
// cache once the cached answers' freshness has lapsed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "NginxCache.h"
#include "ServerFixture.h"
#include "tests/support/MadeMedia.h"
#include "tests/support/TestHttpClient.h"

namespace fs = std::filesystem;

namespace {

using TestHttp::RawResponse;
using TestNginx::LogLine;

// The configuration of the README: the answers' own Cache-Control decides.
const char kHonouringServer[] = R"(  server {
    listen 127.0.0.1:@PORT@;
    proxy_set_header Host $http_host;
    location / {
      proxy_pass http://127.0.0.1:@ORIGIN@;
    }
    location /media/vod/ {
      proxy_pass http://127.0.0.1:@ORIGIN@;
      proxy_cache media;
      proxy_cache_revalidate on;
      proxy_cache_lock on;
    }
  })";

// The same with every answer fresh for one second only, so that the test
// sees segments revalidated without waiting out their ten minutes.
const char kRevalidatingServer[] = R"(  server {
    listen 127.0.0.1:@PORT@;
    proxy_set_header Host $http_host;
    location / {
      proxy_pass http://127.0.0.1:@ORIGIN@;
    }
    location /media/vod/ {
      proxy_pass http://127.0.0.1:@ORIGIN@;
      proxy_cache revalidating;
      proxy_cache_revalidate on;
      proxy_ignore_headers Cache-Control Expires;
      proxy_cache_valid 200 1s;
    }
  })";

constexpr size_t kHonouring = 0;
constexpr size_t kRevalidating = 1;

// What one viewer fetched: the playlist and every segment it lists, by URI.
struct Viewing {
    std::vector<std::string> uris;  // the playlist first
    std::map<std::string, RawResponse> answers;
};

// GET `uri` through `port`, with the body as sent by the origin.
RawResponse Fetch(uint16_t port, const std::string& uri) {
    RawResponse response = TestHttp::Exchange(port, "GET", uri);
    response.body = TestNginx::Body(response);
    return response;
}

// Asks for the stream of `file` through `port` as a player does, then fetches
// the playlist and each of its segments.
Viewing Watch(uint16_t port, const std::string& file) {
    Viewing viewing;
    const RawResponse info =
        TestHttp::Exchange(port, "POST", "/media/getMediaInfo", "{\"path\":\"" + file + "\"}",
                           {"Content-Type: application/json"});
    const std::string playlist = ServerFixture::PlaylistTarget(info);
    EXPECT_NE(info.body.find("http://127.0.0.1:" + std::to_string(port) + "/media/vod/"),
              std::string::npos)
        << info.body;
    if (playlist.empty()) {
        return viewing;
    }
    const std::string base = playlist.substr(0, playlist.rfind('/') + 1);
    viewing.uris.push_back(playlist);
    viewing.answers[playlist] = Fetch(port, playlist);
    std::istringstream lines(viewing.answers[playlist].body);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            viewing.uris.push_back(base + line);
            viewing.answers[base + line] = Fetch(port, base + line);
        }
    }
    return viewing;
}

// The access log lines of `port` from the `from`-th line on, by URI.
std::map<std::string, std::vector<LogLine>> Logged(const TestNginx::Proxy& nginx, uint16_t port,
                                                   size_t from) {
    std::map<std::string, std::vector<LogLine>> byUri;
    const std::vector<LogLine> lines = nginx.AccessLog();
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].port == port && lines[i].uri.find("/media/vod/") == 0) {
            byUri[lines[i].uri].push_back(lines[i]);
        }
    }
    return byUri;
}

// The cache status and the origin's status of the single logged request.
std::string Outcome(const std::vector<LogLine>& lines) {
    if (lines.size() != 1) {
        return std::to_string(lines.size()) + " requests";
    }
    return lines[0].cacheStatus + " " + lines[0].upstreamStatus;
}

class NginxCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("qel_nginx_cache_" + std::to_string(std::random_device()()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "movie.mp4").string();
        fs::copy_file(std::string(QEL_FIXTURE_DIR) + "/h264_aac.mp4", path);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::string path;
};

TEST_F(NginxCacheTest, ViewersAreServedFromTheCacheAndAChangedFileArrivesOnceStale) {
    // The film that replaces the first one: ten seconds longer, so one more
    // segment.
    const TestMedia::MadeMedia longer("longer.mp4",
                                      "-f lavfi -i testsrc=size=160x90:rate=25:duration=35 "
                                      "-f lavfi -i sine=frequency=880:duration=35 "
                                      "-c:v libx264 -preset ultrafast -c:a aac -shortest");
    ASSERT_TRUE(longer.Made()) << longer.Output();

    ServerFixture origin;
    TestNginx::Proxy nginx({kHonouringServer, kRevalidatingServer}, {"media", "revalidating"},
                           origin.Port());
    ASSERT_TRUE(nginx.Running()) << nginx.Problem();
    const uint16_t honouring = nginx.Port(kHonouring);
    const uint16_t revalidating = nginx.Port(kRevalidating);

    // Two viewers: the origin cuts every segment once, for the first.
    const auto playlistCached = std::chrono::steady_clock::now();
    const Viewing first = Watch(honouring, path);
    ASSERT_EQ(first.uris.size(), 4u);  // the playlist and three segments
    const Viewing second = Watch(honouring, path);
    auto logged = Logged(nginx, honouring, 0);
    for (const std::string& uri : first.uris) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(first.answers.at(uri).status, 200);
        EXPECT_EQ(second.answers.at(uri).body, first.answers.at(uri).body);
        ASSERT_EQ(logged[uri].size(), 2u);
        EXPECT_EQ(logged[uri][0].cacheStatus + " " + logged[uri][0].upstreamStatus, "MISS 200");
        EXPECT_EQ(logged[uri][1].cacheStatus + " " + logged[uri][1].upstreamStatus, "HIT -");
    }

    // Once the answers are stale, the cache asks with If-None-Match: 304s,
    // no segment is cut again.
    Watch(revalidating, path);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    size_t mark = nginx.AccessLog().size();
    const Viewing revalidated = Watch(revalidating, path);
    logged = Logged(nginx, revalidating, mark);
    for (const std::string& uri : first.uris) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(revalidated.answers.at(uri).body, first.answers.at(uri).body);
        EXPECT_EQ(Outcome(logged[uri]), "REVALIDATED 304");
    }

    // The file changes on disk. Fresh cached segments still come as they were.
    fs::copy_file(longer.Path(), path, fs::copy_options::overwrite_existing);
    mark = nginx.AccessLog().size();
    for (size_t i = 1; i < first.uris.size(); ++i) {
        const RawResponse cached = Fetch(honouring, first.uris[i]);
        EXPECT_EQ(cached.body, first.answers.at(first.uris[i]).body) << first.uris[i];
    }
    logged = Logged(nginx, honouring, mark);
    for (size_t i = 1; i < first.uris.size(); ++i) {
        EXPECT_EQ(Outcome(logged[first.uris[i]]), "HIT -") << first.uris[i];
    }

    // Stale answers revalidate and get the new file: playlist and segments
    // are the origin's answers for it, each one cut once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    mark = nginx.AccessLog().size();
    const Viewing renewed = Watch(revalidating, path);
    ASSERT_EQ(renewed.uris.size(), 5u);
    logged = Logged(nginx, revalidating, mark);
    for (const std::string& uri : renewed.uris) {
        SCOPED_TRACE(uri);
        const RawResponse direct = origin.Request("GET", uri);
        EXPECT_EQ(renewed.answers.at(uri).body, direct.body);
        EXPECT_EQ(renewed.answers.at(uri).Header("ETag"), direct.Header("ETag"));
        const bool cachedBefore = first.answers.count(uri) != 0;
        if (cachedBefore) {
            EXPECT_NE(direct.body, first.answers.at(uri).body);
        }
        EXPECT_EQ(Outcome(logged[uri]), cachedBefore ? "EXPIRED 200" : "MISS 200");
    }

    // Behind the honouring cache, a new viewer gets the new playlist once its
    // ten seconds have passed; the segments it still holds fresh are the old
    // file's, the one it lacks comes from the new file.
    std::this_thread::sleep_until(playlistCached + std::chrono::seconds(12));
    mark = nginx.AccessLog().size();
    const Viewing later = Watch(honouring, path);
    ASSERT_EQ(later.uris.size(), 5u);
    logged = Logged(nginx, honouring, mark);
    for (size_t i = 0; i < later.uris.size(); ++i) {
        SCOPED_TRACE(later.uris[i]);
        const RawResponse& got = later.answers.at(later.uris[i]);
        if (i == 0 || i == 4) {
            EXPECT_EQ(got.body, renewed.answers.at(later.uris[i]).body);
            EXPECT_EQ(Outcome(logged[later.uris[i]]), i == 0 ? "EXPIRED 200" : "MISS 200");
        } else {
            EXPECT_EQ(got.body, first.answers.at(later.uris[i]).body);
            EXPECT_EQ(Outcome(logged[later.uris[i]]), "HIT -");
        }
    }
}

}  // namespace
