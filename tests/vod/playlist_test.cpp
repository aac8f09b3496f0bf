// Playlist text, session keys and the getMediaInfo document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vod/HLSPlaylist.h"
#include "core/vod/SessionKey.h"
#include "core/vod/StreamList.h"

namespace {

std::string Text(const DataBuffer& buffer) {
    return std::string(buffer.GetData() ? buffer.GetData() : "", buffer.GetSize());
}

TEST(HLSPlaylistTest, BuildsExactBytesForEachDuration) {
    const struct {
        int64_t seconds;
        const char* want;
    } cases[] = {
        {25,
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
         "#EXTINF:10,\n0.ts\n#EXTINF:10,\n1.ts\n#EXTINF:5,\n2.ts\n#EXT-X-ENDLIST\n"},
        {30,
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
         "#EXTINF:10,\n0.ts\n#EXTINF:10,\n1.ts\n#EXTINF:10,\n2.ts\n#EXT-X-ENDLIST\n"},
        {5,
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
         "#EXTINF:5,\n0.ts\n#EXT-X-ENDLIST\n"},
        {10,
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
         "#EXTINF:10,\n0.ts\n#EXT-X-ENDLIST\n"},
        {0, ""},
        {-3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Text(HLSPlaylist("abc", c.seconds).Build()), c.want);
    }
}

TEST(HLSPlaylistTest, EmptyNameGivesEmptyPlaylist) {
    EXPECT_TRUE(HLSPlaylist("", 25).Build().IsEmpty());
}

TEST(HLSPlaylistTest, LongPlaylistNamesEverySegmentWithoutLeadingZeros) {
    const std::string text = Text(HLSPlaylist("k", 121).Build());
    EXPECT_NE(text.find("\n#EXTINF:10,\n11.ts\n#EXTINF:1,\n12.ts\n#EXT-X-ENDLIST\n"),
              std::string::npos);
    EXPECT_EQ(text.find("http"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(SessionKeyTest, IsLowerCaseHexMd5OfThePathBytes) {
    const struct {
        std::string path;
        const char* want;
    } cases[] = {
        // RFC 1321 test suite.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Paths: bytes as given, no normalisation.
        {"/home/user/movie.mp4", "ddb14135bc89387a665cad17030a8550"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeSessionKey(c.path), c.want) << c.path;
    }
}

TEST(SessionKeyTest, CaseAndSeparatorChangeTheKey) {
    EXPECT_NE(MakeSessionKey("/a/Movie.mp4"), MakeSessionKey("/a/movie.mp4"));
    EXPECT_NE(MakeSessionKey("C:/a.mp4"), MakeSessionKey("C:\\a.mp4"));
}

TEST(StreamListTest, WritesCompactDocumentOrNothing) {
    EXPECT_TRUE(WriteStreamList({}).IsEmpty());
    EXPECT_EQ(Text(WriteStreamList({{"hls", "http://h:1/media/vod/k/playlist.m3u8"}})),
              R"({"data":[{"protocol":"hls","uri":"http://h:1/media/vod/k/playlist.m3u8"}]})");
    EXPECT_EQ(Text(WriteStreamList({{"hls", "a\"b"}, {"hls", "c"}})),
              R"({"data":[{"protocol":"hls","uri":"a\"b"},{"protocol":"hls","uri":"c"}]})");
}

}  // namespace
