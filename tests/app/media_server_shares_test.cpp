// A server with shares, through its HTTP API: the empty path lists the
// shares, a share's files play, and nothing outside them is listed, opened or
// streamed, however the path is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/MediaServer.h"
#include "tests/support/TestHttpClient.h"

namespace fs = std::filesystem;

namespace {

using TestHttp::Exchange;
using TestHttp::RawResponse;

const char kEmptyListing[] = "{\"status\":200,\"data\":[]}";

// root/media/a is shared; media/ab shares its prefix, secret lies outside;
// each holds a real MP4 file.
class SharesServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qel_shares_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* folder : {"media/a/sub", "media/ab", "secret"})
            fs::create_directories(root + "/" + folder);
        const std::string fixture = std::string(QEL_FIXTURE_DIR) + "/h264_aac.mp4";
        for (const char* file : {"media/a/clip.mp4", "media/ab/other.mp4", "secret/s.mp4"})
            fs::copy_file(fixture, root + "/" + file);
        fs::create_symlink("../../secret", root + "/media/a/out");
        fs::create_symlink("../../secret/s.mp4", root + "/media/a/outfile.mp4");
        fs::create_symlink("clip.mp4", root + "/media/a/same.mp4");

        server = std::make_unique<MediaServer>(0, 0, 4);
        // The trailing slash must not widen the share to media/ab.
        server->Configure(ServerConfig{{root + "/media/a/"}, {}});
        server->Initialize();
    }
    void TearDown() override {
        server.reset();
        std::error_code error;
        fs::remove_all(root, error);
    }

    RawResponse Post(const std::string& target, const std::string& jsonPath) {
        return Exchange(server->HttpPort(), "POST", target, "{\"path\":\"" + jsonPath + "\"}");
    }
    // The playlist address of getMediaInfo's answer, without scheme and host;
    // "" when the answer has none.
    std::string PlaylistOf(const std::string& jsonPath) {
        const RawResponse r = Post("/media/getMediaInfo", jsonPath);
        EXPECT_EQ(r.status, 200) << jsonPath;
        const size_t start = r.body.find("/media/vod/");
        const size_t end = r.body.find("\"", start);
        return start == std::string::npos ? "" : r.body.substr(start, end - start);
    }
    RawResponse Get(const std::string& target) {
        return Exchange(server->HttpPort(), "GET", target);
    }

    std::string root;
    std::unique_ptr<MediaServer> server;
};

TEST_F(SharesServerTest, EmptyPathListsTheShares) {
    const std::string share = root + "/media/a";
    EXPECT_EQ(Post("/system/getDirectoryContent", "").body,
              "{\"status\":200,\"data\":[{\"label\":\"" + share + "\",\"path\":\"" + share +
                  "\",\"last\":false}]}");
}

TEST_F(SharesServerTest, ASharesFilePlays) {
    for (const char* file :
         {"/media/a/clip.mp4", "/media/a/same.mp4", "/media/a/sub/../clip.mp4"}) {
        SCOPED_TRACE(file);
        const std::string playlist = PlaylistOf(root + file);
        ASSERT_NE(playlist, "");
        const RawResponse list = Get(playlist);
        EXPECT_EQ(list.status, 200);
        EXPECT_NE(list.body.find("0.ts"), std::string::npos) << list.body;
        const std::string folder = playlist.substr(0, playlist.rfind('/') + 1);
        const RawResponse segment = Get(folder + "0.ts");
        EXPECT_EQ(segment.status, 200);
        EXPECT_EQ(segment.Header("Content-Type"), "video/MP2T");
        ASSERT_GE(segment.body.size(), 188u);
        EXPECT_EQ(segment.body[0], '\x47');
    }
}

// Every form arrives as the JSON body gives it: escapes are decoded by the
// JSON parser, percent signs are plain characters of a name.
TEST_F(SharesServerTest, NothingOutsideIsListedOrOpened) {
    const std::string a = root + "/media/a";
    const std::vector<std::string> outside = {
        root + "/media/ab",
        root + "/media/ab/other.mp4",
        a + "/../ab/other.mp4",
        a + "/../../secret/s.mp4",
        a + "/\\u002e\\u002e/\\u002e\\u002e/secret/s.mp4",  // JSON escapes of ".."
        a + "/%2e%2e/%2e%2e/secret/s.mp4",                  // a name, not a parent
        a + "/..%2f..%2fsecret/s.mp4",
        a + "/out",
        a + "/out/s.mp4",
        a + "/outfile.mp4",
        a + "/sub/../../ab",
        root + "/secret",
        root,
        "/",
        "/etc",
        "/etc/passwd",
        "relative/../path",
    };
    for (const std::string& path : outside) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Post("/system/getDirectoryContent", path).body, kEmptyListing);
        const RawResponse info = Post("/media/getMediaInfo", path);
        EXPECT_EQ(info.status, 200);
        EXPECT_EQ(info.body, "");
    }
    // The share's own listing leaves out the links that lead out of it.
    const std::string listing = Post("/system/getDirectoryContent", a).body;
    EXPECT_NE(listing.find("\"clip.mp4\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"same.mp4\""), std::string::npos) << listing;
    EXPECT_EQ(listing.find("out"), std::string::npos) << listing;
}

// A session's file replaced by a link out of the share after it played: its
// segments are not cut from what the link leads to.
TEST_F(SharesServerTest, SegmentsStayInsideAfterTheFileChanges) {
    const std::string clip = root + "/media/a/clip.mp4";
    const std::string playlist = PlaylistOf(clip);
    ASSERT_NE(playlist, "");
    const std::string folder = playlist.substr(0, playlist.rfind('/') + 1);
    ASSERT_EQ(Get(folder + "0.ts").status, 200);

    fs::remove(clip);
    fs::create_symlink(root + "/secret/s.mp4", clip);
    EXPECT_EQ(Get(folder + "0.ts").status, 404);
    EXPECT_EQ(Get(playlist).body.find("0.ts"), std::string::npos);
    EXPECT_EQ(Post("/media/getMediaInfo", clip).body, "");
}

}  // namespace
