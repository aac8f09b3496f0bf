// Kinds of real-world MP4 files that players met in the wild, made at test
// time with ffmpeg: each segment is parsed back and held against ffprobe's own
// reading of the file, and decoded alone by ffmpeg as a player joining there.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TsReader.h"
#include "core/vod/VODSession.h"
#include "tests/support/MadeMedia.h"
#include "tests/support/RecordingRequest.h"

namespace {

using TestMedia::CommandResult;
using TestMedia::RunShell;

// One packet as ffprobe reads it with the edit lists ignored: the times the
// sample tables store, in seconds. (ffprobe moves a track's decode times back
// by its largest negative composition offset; they are counted here from the
// track's first sample, as the table stores them.)
struct ProbePacket {
    double dts = 0;
    double pts = 0;
    bool key = false;
};

struct Probe {
    std::vector<ProbePacket> video;
    std::vector<ProbePacket> audio;
    double videoStart = 0;  // stream start times with the edit lists applied
    double audioStart = 0;
};

// Seconds from ffprobe's "<ticks>" column and the stream's time base "num/den".
double Seconds(const std::string& ticks, const std::string& timeBase) {
    const size_t slash = timeBase.find('/');
    return std::stod(ticks) * std::stod(timeBase.substr(0, slash)) /
           std::stod(timeBase.substr(slash + 1));
}

std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

Probe ProbeFile(const std::string& path) {
    Probe probe;
    std::map<std::string, std::string> kinds, timeBases;
    const CommandResult streams = RunShell(
        "ffprobe -v error -show_entries stream=index,codec_type,time_base,start_time -of "
        "csv=p=0 '" +
        path + "'");
    std::stringstream lines(streams.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = SplitCsv(line);  // index,type,time_base,start
        if (f.size() < 4) {
            continue;
        }
        kinds[f[0]] = f[1];
        timeBases[f[0]] = f[2];
        (f[1] == "video" ? probe.videoStart : probe.audioStart) = std::stod(f[3]);
    }
    const CommandResult packets = RunShell(
        "ffprobe -v error -ignore_editlist 1 -show_entries packet=stream_index,pts,dts,flags "
        "-of csv=p=0 '" +
        path + "'");
    std::map<std::string, double> firstDts;
    std::stringstream packetLines(packets.output);
    while (std::getline(packetLines, line)) {
        const std::vector<std::string> f = SplitCsv(line);  // stream,pts,dts,flags
        if (f.size() < 4) {
            continue;
        }
        ProbePacket packet;
        packet.pts = Seconds(f[1], timeBases[f[0]]);
        packet.dts = Seconds(f[2], timeBases[f[0]]);
        packet.key = f[3].find('K') != std::string::npos;
        std::vector<ProbePacket>& track = kinds[f[0]] == "video" ? probe.video : probe.audio;
        if (!track.empty()) {
            packet.dts -= firstDts[f[0]];
        } else {
            firstDts[f[0]] = packet.dts;
            packet.dts = 0;
        }
        track.push_back(packet);
    }
    return probe;
}

// Asks a session for `name`; the body as the HTTP layer would send it, or the
// not-found failure as status 404.
RecordingRequest Fetch(VODSession& session, const std::string& name) {
    RecordingRequest request("/media/vod/" + session.GetKey() + "/" + name);
    try {
        session.HandleRequest(request);
    } catch (const Network::HttpRequestException& e) {
        request.status = e.ErrorCode();
    }
    EXPECT_TRUE(request.DrainResponseBody()) << name;
    return request;
}

std::shared_ptr<VODSession> OpenSession(const std::string& path) {
    auto session = std::make_shared<VODSession>("0123456789abcdef0123456789abcdef", path);
    EXPECT_TRUE(session->Open()) << path;
    return session;
}

// Fetches segment `n` alone, on a fresh session (a player that joins or seeks there).
std::string SegmentAlone(const std::string& path, int n) {
    std::shared_ptr<VODSession> session = OpenSession(path);
    RecordingRequest answer = Fetch(*session, std::to_string(n) + ".ts");
    EXPECT_EQ(answer.status, 200) << path << " segment " << n;
    return answer.response;
}

// The segment names and durations a playlist lists.
std::vector<std::pair<std::string, int>> Segments(const std::string& playlist) {
    std::vector<std::pair<std::string, int>> segments;
    std::stringstream lines(playlist);
    std::string line;
    int duration = -1;
    while (std::getline(lines, line)) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            duration = std::atoi(line.c_str() + 8);
        } else if (!line.empty() && line[0] != '#') {
            segments.emplace_back(line, duration);
        }
    }
    return segments;
}

std::string PlaylistOf(const std::string& path) {
    std::shared_ptr<VODSession> session = OpenSession(path);
    return Fetch(*session, "playlist.m3u8").response;
}

constexpr double kTick = 1.0 / 90000;

class RealWorldFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (RunShell("ffmpeg -version >/dev/null 2>&1 && echo yes").output.empty()) {
            return;
        }
        char dir[] = "/tmp/qel_real_world_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
        const std::string video = " -f lavfi -i testsrc2=size=160x90:rate=25:duration=";
        const std::string audio = " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=";
        const std::string x264 =
            " -c:v libx264 -pix_fmt yuv420p -preset fast -crf 40 -threads 1 -flags:v +bitexact";
        const std::string aac = " -c:a aac -b:a 32k -flags:a +bitexact";
        const std::string common = " -fflags +bitexact -map_metadata -1 ";
        const std::vector<std::string> commands = {
            // Open GOP: the sync sample at 10 s is an I picture, not IDR.
            ff + video + "21" + x264 +
                " -bf 2 -x264-params open_gop=1:keyint=250:min-keyint=250:scenecut=0" + common +
                Path("open_gop.mp4"),
            // B-frames with negative composition offsets (ctts version 1).
            ff + video + "3" + audio + "3" + x264 + " -bf 2 -g 50" + aac + common +
                "-movflags +negative_cts_offsets " + Path("negative_cts.mp4"),
            // Video that begins 1 s after the audio: a leading empty edit.
            ff + video + "3" + x264 + " -bf 0 -g 25" + common + Path("delay_video.mp4"),
            ff + audio + "4" + aac + common + Path("delay_audio.m4a"),
            ff + "-itsoffset 1 -i " + Path("delay_video.mp4") + " -i " + Path("delay_audio.m4a") +
                " -map 0:v -map 1:a -c copy" + common + Path("empty_edit.mov"),
            // Lengths whose last fraction of a second lies past the header's
            // whole seconds: 20.9 s (a key frame every second) and 0.5 s.
            ff + video + "20.9" + audio + "20.9" + x264 + " -g 25" + aac + common + "-t 20.9 " +
                Path("tail_20_9.mp4"),
            ff + video + "0.5" + audio + "0.5" + x264 + " -g 25" + aac + common + "-t 0.5 " +
                Path("tail_0_5.mp4"),
            // Several NAL units in every sample: an access unit delimiter
            // before each picture, and pictures cut into slices.
            ff + video + "12" + audio + "12" + x264 + " -g 25 -x264-params aud=1" + aac + common +
                Path("aud.mp4"),
            ff + video + "12" + audio + "12" + x264 + " -g 25 -x264-params slices=4" + aac +
                common + Path("slices.mp4"),
        };
        for (const std::string& command : commands) {
            ASSERT_EQ(RunShell(command + " 2>&1").exitCode, 0) << command;
        }
    }

    static void TearDownTestSuite() {
        if (!folder.empty()) {
            RunShell("rm -rf '" + folder + "'");
        }
    }

    void SetUp() override {
        if (folder.empty()) {
            GTEST_SKIP() << "ffmpeg not installed";
        }
    }

    static std::string Path(const std::string& name) { return folder + "/" + name; }

    // Decodes `ts` alone with ffmpeg, every stream it announces mapped: the
    // decoded video or audio frames (`kind` "v" or "a"), and every line
    // ffmpeg printed at `level` ("error", "warning") or above.
    static std::pair<int, std::string> Decode(const std::string& ts, const char* kind,
                                              const std::string& level = "error") {
        const std::string file = Path("segment.ts");
        std::ofstream(file, std::ios::binary) << ts;
        const CommandResult errors =
            RunShell("ffmpeg -nostdin -v " + level + " -i '" + file + "' -map 0 -f null - 2>&1");
        const CommandResult count =
            RunShell("ffprobe -v error -count_frames -select_streams " + std::string(kind) +
                     " -show_entries stream=nb_read_frames -of csv=p=0 '" + file + "'");
        return {std::atoi(count.output.c_str()), errors.output};
    }

    static std::string folder;
};

std::string RealWorldFiles::folder;

// Samples of several NAL units each: the length each window tells before its
// first byte, worked out from the units' headers in the file (for the first
// window when it is asked, for the next while the one before is sent), is
// the length of what follows, and every picture decodes.
TEST_F(RealWorldFiles, SamplesOfSeveralUnitsKeepTheToldLength) {
    for (const char* name : {"aud.mp4", "slices.mp4"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<VODSession> session = OpenSession(Path(name));
        int frames = 0;
        for (int n : {0, 1}) {
            SCOPED_TRACE("segment " + std::to_string(n));
            RecordingRequest answer("/media/vod/" + session->GetKey() + "/" + std::to_string(n) +
                                    ".ts");
            session->HandleRequest(answer);
            ASSERT_TRUE(answer.streamedBody != nullptr);
            const int64_t contentLength = answer.streamedBody->GetLength();
            ASSERT_TRUE(answer.DrainResponseBody());
            EXPECT_EQ(contentLength, int64_t(answer.response.size()));
            frames += Decode(answer.response, "v").first;
        }
        EXPECT_EQ(frames, int(ProbeFile(Path(name)).video.size()));
    }
}

TEST_F(RealWorldFiles, OpenGopSegmentDecodesWhenPlaybackStartsThere) {
    const std::string path = Path("open_gop.mp4");
    const Probe probe = ProbeFile(path);
    // The fixture is what it claims: a sync sample at 10 s decode time.
    bool syncAtTen = false;
    for (const ProbePacket& packet : probe.video) {
        syncAtTen |= packet.key && packet.dts > 9.99 && packet.dts < 10.01;
    }
    ASSERT_TRUE(syncAtTen);

    // Each window that begins with a sync sample, fetched alone.
    for (int n : {0, 1}) {
        SCOPED_TRACE("segment " + std::to_string(n));
        const std::string ts = SegmentAlone(path, n);
        const TsReader::Segment segment = TsReader::Parse(ts);
        ASSERT_EQ(segment.error, "");
        // Every video sample of the window, in decode order.
        size_t want = 0;
        for (const ProbePacket& packet : probe.video) {
            want += packet.dts >= 10.0 * n - kTick && packet.dts < 10.0 * (n + 1) - kTick;
        }
        EXPECT_EQ(TsReader::OnPid(segment, TsReader::kVideoPid).size(), want);
        const auto [frames, errors] = Decode(ts, "v");
        EXPECT_GT(frames, 0);
        EXPECT_EQ(errors, "");
    }
}

TEST_F(RealWorldFiles, NegativeCompositionOffsetsKeepTheFileTiming) {
    const std::string path = Path("negative_cts.mp4");
    const Probe probe = ProbeFile(path);
    // The fixture is what it claims: some video sample is presented before
    // its decode time.
    bool negative = false;
    for (const ProbePacket& packet : probe.video) {
        negative |= packet.pts < packet.dts;
    }
    ASSERT_TRUE(negative);

    const std::string ts = SegmentAlone(path, 0);
    const TsReader::Segment segment = TsReader::Parse(ts);
    ASSERT_EQ(segment.error, "");
    const std::vector<TsReader::Pes> video = TsReader::OnPid(segment, TsReader::kVideoPid);
    const std::vector<TsReader::Pes> audio = TsReader::OnPid(segment, TsReader::kAudioPid);
    ASSERT_EQ(video.size(), probe.video.size());
    ASSERT_EQ(audio.size(), probe.audio.size());
    // Presentation times as the file gives them, all moved by one constant:
    // between any two samples, video or audio, the difference is the file's.
    const double offset = double(video[0].pts) / 90000 - probe.video[0].pts;
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        EXPECT_NEAR(double(video[i].pts) / 90000 - probe.video[i].pts, offset, 1.5 * kTick);
        EXPECT_GE(video[i].pts, video[i].dts);
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE("audio " + std::to_string(i));
        EXPECT_NEAR(double(audio[i].pts) / 90000 - probe.audio[i].pts, offset, 1.5 * kTick);
    }
    const auto [videoFrames, videoErrors] = Decode(ts, "v");
    EXPECT_EQ(videoFrames, int(probe.video.size()));
    EXPECT_EQ(videoErrors, "");
}

TEST_F(RealWorldFiles, LeadingEmptyEditDelaysTheTrack) {
    const std::string path = Path("empty_edit.mov");
    const Probe probe = ProbeFile(path);
    // With the edit lists applied, the video starts about 1 s after the audio.
    const double delay = probe.videoStart - std::max(probe.audioStart, 0.0);
    ASSERT_NEAR(delay, 1.0, 0.001);

    const std::string ts = SegmentAlone(path, 0);
    const TsReader::Segment segment = TsReader::Parse(ts);
    ASSERT_EQ(segment.error, "");
    const std::vector<TsReader::Pes> video = TsReader::OnPid(segment, TsReader::kVideoPid);
    const std::vector<TsReader::Pes> audio = TsReader::OnPid(segment, TsReader::kAudioPid);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    // The audio starts at 0 (its media offset stays ignored); the video one
    // empty edit later, and then at its stored times.
    EXPECT_EQ(audio[0].pts, 0u);
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        EXPECT_NEAR(double(video[i].dts) / 90000, probe.video[i].dts + delay, 1.5 * kTick);
        EXPECT_NEAR(double(video[i].pts) / 90000, probe.video[i].pts + delay, 1.5 * kTick);
    }
    const auto [frames, errors] = Decode(ts, "v");
    EXPECT_EQ(frames, int(probe.video.size()));
    EXPECT_EQ(errors, "");
}

TEST_F(RealWorldFiles, SingleStreamFilesAnnounceOnlyWhatTheyCarry) {
    const struct {
        const char* file;
        const char* kind;
    } cases[] = {{"audio_only.mp4", "a"}, {"video_only.mp4", "v"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(QEL_FIXTURE_DIR) + "/" + c.file;
        // Every frame decodes with every announced stream mapped, and ffmpeg
        // has nothing to warn about (no clock on an absent PID, no empty stream).
        const auto [frames, errors] = Decode(SegmentAlone(path, 0), c.kind, "warning");
        EXPECT_GT(frames, 0);
        EXPECT_EQ(errors, "");
    }
}

TEST_F(RealWorldFiles, PlaylistListsTheWindowOfEverySample) {
    for (const char* name : {"tail_20_9.mp4", "tail_0_5.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        const Probe probe = ProbeFile(path);
        const std::vector<std::pair<std::string, int>> segments = Segments(PlaylistOf(path));
        ASSERT_FALSE(segments.empty());
        const int count = int(segments.size());
        // Every sample of both tracks lies in a listed window...
        for (const std::vector<ProbePacket>* track : {&probe.video, &probe.audio}) {
            ASSERT_FALSE(track->empty());
            EXPECT_LT(track->back().dts, 10.0 * count);
        }
        // ... and the last window holds them all, the last segment decodes
        // alone, and the durations add up to the length rounded up.
        const std::string ts = SegmentAlone(path, count - 1);
        const TsReader::Segment segment = TsReader::Parse(ts);
        ASSERT_EQ(segment.error, "");
        for (const auto& [pid, track] : {std::make_pair(TsReader::kVideoPid, &probe.video),
                                         std::make_pair(TsReader::kAudioPid, &probe.audio)}) {
            size_t want = 0;
            for (const ProbePacket& packet : *track) {
                want += packet.dts >= 10.0 * (count - 1) - kTick;
            }
            EXPECT_EQ(TsReader::OnPid(segment, pid).size(), want) << "PID " << pid;
        }
        const auto [frames, errors] = Decode(ts, "v");
        EXPECT_GT(frames, 0);
        EXPECT_EQ(errors, "");
        int total = 0;
        for (const auto& entry : segments) {
            total += entry.second;
        }
        EXPECT_EQ(total, int(probe.audio.back().dts) + 1);
    }
}

TEST_F(RealWorldFiles, HeaderClaimingFarMoreThanTheSamplesGetsTheSamplesPlaylist) {
    // audio_only.mp4 with a movie header claiming 100 000 000 s (timescale 1).
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/audio_only.mp4", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t mvhd = bytes.find("mvhd");
    ASSERT_NE(mvhd, std::string::npos);
    ASSERT_EQ(bytes[mvhd + 4], 0);                                   // version 0: 32-bit times
    const std::string claim("\x00\x00\x00\x01\x05\xF5\xE1\x00", 8);  // timescale 1, 10^8 ticks
    bytes.replace(mvhd + 16, 8, claim);
    const std::string damaged = Path("long_header.mp4");
    std::ofstream(damaged, std::ios::binary) << bytes;

    // The samples (4 s) need one window, as the sound file's playlist lists.
    EXPECT_EQ(Segments(PlaylistOf(damaged)).size(), 1u);
    EXPECT_EQ(Segments(PlaylistOf(std::string(QEL_FIXTURE_DIR) + "/audio_only.mp4")).size(), 1u);
}

}  // namespace
