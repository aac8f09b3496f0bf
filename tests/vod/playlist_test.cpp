// Playlist text, session keys and the getMediaInfo document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vod/HLSPlaylist.h"
#include "core/vod/SessionKey.h"
#include "core/vod/StreamList.h"

namespace {

// Copies by size, so zero bytes inside the buffer survive. A buffer without data may hand out a
// null pointer, which std::string must not be built from, hence the "" in its place.
std::string Text(const DataBuffer& buffer) {
    return std::string(buffer.GetData() ? buffer.GetData() : "", buffer.GetSize());
}

TEST(HLSPlaylistTest, BuildsExactBytesForEachDuration) {
    // Each window is 10 s and the last takes the remainder: 25 gives 10, 10, 5. An exact multiple
    // such as 30 must not gain a zero-length fourth entry. The target duration stays 10 even when
    // the only segment lasts 5 s, and zero or negative lengths give no text at all, not a bare
    // header.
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

TEST(HLSPlaylistTest, CoversEverySampleAndNoMoreThanTheSamplesReach) {
    const struct {
        const char* what;
        // Mind the units: the header length is in milliseconds, the start of the last sample in
        // microseconds.
        uint64_t durationMs, lastSampleUs, sampleCount;
        int64_t seconds;
    } cases[] = {
        // The header's whole seconds stay wherever its windows cover the samples.
        {"25.7 s, last sample at 25.68 s", 25700, 25680000, 1200, 25},
        {"30 s, last sample at 29.96 s", 30000, 29960000, 1500, 30},
        {"one window more than the samples reach", 29000, 19960000, 1000, 29},
        {"two windows more: damaged", 31000, 19960000, 1000, 20},
        {"header a little short, same windows", 19000, 19960000, 1000, 19},
        // A lost tail: the last window is listed, the second after the last start.
        {"20.9 s: samples from 20 s on", 20900, 20860000, 1200, 21},
        {"30.4 s: a sample at exactly 30 s", 30400, 30000000, 1500, 31},
        {"under a second", 500, 480000, 30, 1},
        {"no header duration", 0, 5960000, 300, 6},
        // A header that claims far more than the file holds.
        {"header of 100 000 000 s, 3 s of samples", 100000000000, 2960000, 150, 3},
        {"sample times far beyond the samples", 3000, 900000000000000, 4, 40},
        {"header and sample times agree, far beyond the samples", 900000000000, 899999990000000, 19,
         190},
        {"no sample at all", 100000000000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Where the samples decide, the result is the whole seconds of the last start plus one:
        // 19.96 s gives 20, and exactly 30 s gives 31, because a sample starting there needs a
        // fourth window. The sample count caps this at 10 s per sample, so 4 samples give at most
        // 40 and 19 give 190, however large the stored times are.
        EXPECT_EQ(HLSPlaylist::CoveredSeconds(c.durationMs, c.lastSampleUs, c.sampleCount),
                  c.seconds);
    }
}

TEST(HLSPlaylistTest, EmptyNameGivesEmptyPlaylist) {
    // The name is not written into the playlist text, yet an empty one suppresses the playlist
    // even though 25 s is a valid length.
    EXPECT_TRUE(HLSPlaylist("", 25).Build().IsEmpty());
}

TEST(HLSPlaylistTest, LongPlaylistNamesEverySegmentWithoutLeadingZeros) {
    // 121 s makes twelve full windows, 0 to 11, and a 1 s remainder numbered 12.
    const std::string text = Text(HLSPlaylist("k", 121).Build());
    EXPECT_NE(text.find("\n#EXTINF:10,\n11.ts\n#EXTINF:1,\n12.ts\n#EXT-X-ENDLIST\n"),
              std::string::npos);
    // Segment lines are bare relative names, which a player resolves against the playlist's own
    // address.
    EXPECT_EQ(text.find("http"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(SessionKeyTest, IsLowerCaseHexMd5OfThePathBytes) {
    const struct {
        // Held as std::string because the last case has a zero byte inside; a C string would end
        // there and hash only "a".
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
    // Folding case would give two different files one key on a case-sensitive file system.
    EXPECT_NE(MakeSessionKey("/a/Movie.mp4"), MakeSessionKey("/a/movie.mp4"));
    EXPECT_NE(MakeSessionKey("C:/a.mp4"), MakeSessionKey("C:\\a.mp4"));
}

TEST(StreamListTest, WritesCompactDocumentOrNothing) {
    // No streams means zero bytes, not a document with an empty data array.
    EXPECT_TRUE(WriteStreamList({}).IsEmpty());
    EXPECT_EQ(Text(WriteStreamList({{"hls", "http://h:1/media/vod/k/playlist.m3u8"}})),
              R"({"data":[{"protocol":"hls","uri":"http://h:1/media/vod/k/playlist.m3u8"}]})");
    // A quote inside a URI must come out escaped, and entries sharing a protocol stay separate and
    // in the order given.
    EXPECT_EQ(Text(WriteStreamList({{"hls", "a\"b"}, {"hls", "c"}})),
              R"({"data":[{"protocol":"hls","uri":"a\"b"},{"protocol":"hls","uri":"c"}]})");
}

}  // namespace
