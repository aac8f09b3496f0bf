// Files of the codecs phones, cameras and films hold, made at test time by
// Debian's ffmpeg, served by a whole server and read back by ffmpeg as an HLS
// client: the segment format each combination gets, what the multivariant
// playlist announces, and every frame decoded; the fragmented-MP4 bytes
// against the source's packets.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "tests/support/MadeMedia.h"

namespace {

using TestMedia::CommandResult;
using TestMedia::RunCommand;
const auto& Count = TestMedia::FfprobeCount;
using TestMedia::MadeMedia;

// 12 s: a whole window and a short last one.
const std::string kPicture =
    "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-t 12 -g 25 ";
const std::string kX265 = "-c:v libx265 -x265-params log-level=error -preset ultrafast ";

struct CodecCase {
    const char* name;                 // the file's name (its extension is the container)
    std::string arguments;            // ffmpeg's, after the inputs
    bool fragmented;                  // served as fragmented MP4 (else TS)
    bool plain;                       // H.264 and AAC only: the playlist of old, no variant
    std::vector<const char*> codecs;  // the CODECS attribute's prefixes, in order
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

std::string PrintCase(const ::testing::TestParamInfo<CodecCase>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (c == '.') {
            c = '_';
        }
    }
    return name;
}

const std::vector<CodecCase> kCases = {
    {"hevc_aac.mp4",
     kX265 + "-tag:v hvc1 -bf 2 -c:a aac",
     true,
     false,
     {"hvc1.1.6.L", "mp4a.40.2"}},
    // hev1 with its parameter sets in the entry: served as hvc1, as Apple's
    // players want it.
    {"hev1_aac.mp4", kX265 + "-c:a aac", true, false, {"hvc1.1.6.L", "mp4a.40.2"}},
    // A phone's .mov: QuickTime sound descriptions, made ISO in init.mp4.
    {"hevc_aac.mov", kX265 + "-tag:v hvc1 -c:a aac", true, false, {"hvc1.", "mp4a.40.2"}},
    {"hevc_ac3.mov", kX265 + "-tag:v hvc1 -c:a ac3", true, false, {"hvc1.", "ac-3"}},
    {"av1_opus.mp4", "-c:v libaom-av1 -cpu-used 8 -c:a libopus", true, false, {"av01.0.", "opus"}},
    {"vp9_flac.mp4",
     "-c:v libvpx-vp9 -deadline realtime -c:a flac -strict -2",
     true,
     false,
     {"vp09.00.", "fLaC"}},
    {"h264_opus.mp4", "-c:v libx264 -c:a libopus", true, false, {"avc1.", "opus"}},
    // H.264 as live recorders write it, parameter sets in the stream: avc3.
    {"avc3_aac.mp4",
     "-c:v libx264 -bf 2 -tag:v avc3 -c:a aac",
     true,
     false,
     {"avc3.", "mp4a.40.2"}},
    {"h264_ac3.mp4", "-c:v libx264 -bf 2 -c:a ac3", false, false, {"avc1.", "ac-3"}},
    {"h264_eac3.mp4", "-c:v libx264 -c:a eac3", false, false, {"avc1.", "ec-3"}},
    {"h264_mp3.mp4", "-c:v libx264 -c:a libmp3lame", false, false, {"avc1.", "mp4a.40.34"}},
    {"h264_mp3_lsf.mp4",
     "-c:v libx264 -c:a libmp3lame -ar 22050",
     false,
     false,
     {"avc1.", "mp4a.40.34"}},
    {"h264_aac.mov", "-c:v libx264 -bf 2 -c:a aac", false, true, {}},
};

// The address of a getMediaInfo answer's playlist, and of its folder.
struct Stream {
    std::string playlist;
    std::string folder;
};

Stream StreamOf(ServerFixture& server, const std::string& file) {
    const std::string target = ServerFixture::PlaylistTarget(server.MediaInfo(file));
    Stream stream;
    if (!target.empty()) {
        stream.playlist = "http://127.0.0.1:" + std::to_string(server.Port()) + target;
        stream.folder = target.substr(0, target.rfind('/'));
    }
    return stream;
}

class CodecPlaysTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecPlaysTest, AnnouncesItsCodecsAndDecodesEveryFrame) {
    const CodecCase& c = GetParam();
    const MadeMedia media(c.name, kPicture + c.arguments);
    ASSERT_TRUE(media.Made()) << media.Output();
    ServerFixture server;
    const Stream stream = StreamOf(server, media.Path());
    ASSERT_FALSE(stream.playlist.empty());

    const std::string playlist = server.Request("GET", stream.folder + "/playlist.m3u8").body;
    const std::string mediaList = server.Request("GET", stream.folder + "/media.m3u8").body;
    if (c.plain) {
        EXPECT_EQ(playlist.find("#EXT-X-STREAM-INF"), std::string::npos) << playlist;
        EXPECT_NE(playlist.find("0.ts"), std::string::npos) << playlist;
    } else {
        const size_t codecsAt = playlist.find("CODECS=\"");
        ASSERT_NE(codecsAt, std::string::npos) << playlist;
        const std::string codecs =
            playlist.substr(codecsAt + 8, playlist.find('"', codecsAt + 8) - codecsAt - 8);
        size_t at = 0;
        for (const char* prefix : c.codecs) {
            EXPECT_EQ(codecs.compare(at, std::string(prefix).size(), prefix), 0) << codecs;
            at = codecs.find(',', at) + 1;
        }
        EXPECT_NE(playlist.find("RESOLUTION=160x90,FRAME-RATE=25.000"), std::string::npos)
            << playlist;
        EXPECT_NE(playlist.find("\nmedia.m3u8\n"), std::string::npos) << playlist;
        const char* first = c.fragmented ? "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:10,\n0.m4s\n"
                                         : "#EXTINF:10,\n0.ts\n";
        EXPECT_NE(mediaList.find(first), std::string::npos) << mediaList;
        EXPECT_EQ(mediaList.find("#EXT-X-VERSION:7") != std::string::npos, c.fragmented);
    }

    const CommandResult decode =
        RunCommand("ffmpeg -nostdin -v error -i '" + stream.playlist + "' -f null -");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");
    for (const char* kind : {"v", "a"}) {
        EXPECT_EQ(Count(stream.playlist, kind, "frames"), Count(media.Path(), kind, "packets"))
            << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecPlaysTest, ::testing::ValuesIn(kCases), PrintCase);

// One packet as ffprobe shows it.
struct Packet {
    std::string stream;
    long long pts = 0;
    long long dts = 0;
    long long duration = 0;
    long long size = 0;
    bool key = false;
};

// ffprobe's fields of a packet; a duration it does not know (N/A) is -1.
std::vector<Packet> Packets(const std::string& file) {
    const CommandResult run = RunCommand(
        "ffprobe -v error -fflags +noparse -show_entries "
        "packet=stream_index,pts,dts,duration,size,flags -of csv=p=0 '" +
        file + "'");
    std::vector<Packet> packets;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');) {
            fields.push_back(field);
        }
        if (fields.size() < 6) {
            continue;  // a side data line
        }
        const auto number = [](const std::string& text) {
            return text == "N/A" ? -1 : std::stoll(text);
        };
        Packet packet;
        packet.stream = fields[0];
        packet.pts = number(fields[1]);
        packet.dts = number(fields[2]);
        packet.duration = number(fields[3]);
        packet.size = number(fields[4]);
        packet.key = fields[5][0] == 'K';
        packets.push_back(packet);
    }
    return packets;
}

// The fragmented MP4 a player reads: init.mp4, then segments in `order`.
std::string Fragments(ServerFixture& server, const Stream& stream, const std::vector<int>& order,
                      std::vector<std::string>* segments) {
    std::string bytes = server.Request("GET", stream.folder + "/init.mp4").body;
    segments->assign(order.size(), std::string());
    for (int number : order) {
        (*segments)[size_t(number)] =
            server.Request("GET", stream.folder + "/" + std::to_string(number) + ".m4s").body;
    }
    for (const std::string& segment : *segments) {
        bytes += segment;
    }
    return bytes;
}

// Every sample of the source, in order, with its size, flags, duration and
// decode time; presentation times moved by one constant per track.
TEST(FragmentBytesTest, SamplesTimesAndFlagsAreTheSourcesInOrderAndAfterSeeks) {
    const MadeMedia media("hevc_aac.mp4", kPicture + kX265 + "-tag:v hvc1 -bf 2 -c:a aac");
    ASSERT_TRUE(media.Made()) << media.Output();
    ServerFixture server;
    const Stream stream = StreamOf(server, media.Path());
    ASSERT_FALSE(stream.folder.empty());

    std::vector<std::string> inOrder, backwards;
    const std::string forward = Fragments(server, stream, {0, 1}, &inOrder);
    ServerFixture other;  // a new session: nothing cut before
    const std::string reversed =
        Fragments(other, StreamOf(other, media.Path()), {1, 0}, &backwards);
    EXPECT_TRUE(forward == reversed) << "the same window gives the same bytes";

    const std::string served = media.Path() + ".served.mp4";
    std::ofstream(served, std::ios::binary) << forward;
    // Each track's packets in its own order: a fragment holds one track's
    // run after the other's, the source interleaves them.
    std::map<std::string, std::vector<Packet>> want, got;
    for (const Packet& packet : Packets(media.Path())) {
        want[packet.stream].push_back(packet);
    }
    for (const Packet& packet : Packets(served)) {
        got[packet.stream].push_back(packet);
    }
    std::remove(served.c_str());
    ASSERT_EQ(want.size(), 2u);
    for (const auto& track : want) {
        const std::vector<Packet>& w = track.second;
        const std::vector<Packet>& g = got[track.first];
        ASSERT_EQ(g.size(), w.size()) << "stream " << track.first;
        const long long dtsShift = g[0].dts - w[0].dts;
        const long long ptsShift = g[0].pts - w[0].pts;
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_EQ(g[i].size, w[i].size) << i;
            EXPECT_EQ(g[i].key, w[i].key) << i;
            // ffprobe leaves the duration of a fragment's first audio sample
            // unknown; the source's edit list cuts its last one short.
            if (g[i].duration >= 0 && i + 1 < w.size()) {
                EXPECT_EQ(g[i].duration, w[i].duration) << i;
            }
            EXPECT_EQ(g[i].dts - w[i].dts, dtsShift) << i;
            EXPECT_EQ(g[i].pts - w[i].pts, ptsShift) << i;
        }
    }
}

}  // namespace

namespace {

// A film whose subtitles outlast its picture (a cue at 35 s, the video ends at
// 12 s), and a camera file with PCM sound: the tracks no stream carries are
// named in getMediaInfo's answer, and the playlist lists only the windows the
// streamed tracks reach.
TEST(LeftOutTracksTest, AreNamedAndListNoWindowOfTheirOwn) {
    char folder[] = "/tmp/qel-srt-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string srt = std::string(folder) + "/late.srt";
    std::ofstream(srt) << "1\n00:00:35,000 --> 00:00:36,000\nlate\n";
    const MadeMedia subtitled("subtitled.mp4", "-i " + srt + " " + kPicture +
                                                   "-map 1:v -map 2:a -map 0:s -c:v libx264 "
                                                   "-c:a aac -c:s mov_text");
    const MadeMedia camera("camera.mov", kPicture + "-c:v libx264 -c:a pcm_s16le");
    std::remove(srt.c_str());
    rmdir(folder);
    ASSERT_TRUE(subtitled.Made()) << subtitled.Output();
    ASSERT_TRUE(camera.Made()) << camera.Output();

    ServerFixture server;
    const std::string subtitledInfo = server.MediaInfo(subtitled.Path()).body;
    EXPECT_NE(
        subtitledInfo.find("\"leftOut\":[{\"track\":3,\"kind\":\"subtitles\",\"codec\":\"tx3g\""),
        std::string::npos)
        << subtitledInfo;
    const Stream stream = StreamOf(server, subtitled.Path());
    const std::string playlist = server.Request("GET", stream.folder + "/playlist.m3u8").body;
    EXPECT_NE(playlist.find("#EXTINF:2,\n1.ts\n#EXT-X-ENDLIST"), std::string::npos) << playlist;

    const std::string cameraInfo = server.MediaInfo(camera.Path()).body;
    EXPECT_NE(cameraInfo.find("\"kind\":\"audio\",\"codec\":\"sowt\""), std::string::npos)
        << cameraInfo;
    const Stream cameraStream = StreamOf(server, camera.Path());
    EXPECT_EQ(Count(cameraStream.playlist, "v", "frames"), "300");
}

}  // namespace
