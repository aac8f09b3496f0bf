// MP3, AC-3 and E-AC-3 frames of files that ffmpeg encodes at test time, read
// through libavformat, muxed by our writer (alone and beside H.264), then
// read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "SourcePackets.h"
#include "TsTestUtil.h"
#include "core/mpegts/AP4_Mpeg2TsWriter.h"

namespace {

using Coding = AP4_Mpeg2TsWriter::AudioCoding;
using MpegTsTest::SourceFile;
using MpegTsTest::SourcePacket;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The shell splits the command and paths as they stand, so they must hold no spaces or special
// characters. The result is 0 only when the command succeeded.
int RunCommand(const std::string& command, const std::string& outPath, const std::string& errPath) {
    return std::system((command + " >" + outPath + " 2>" + errPath).c_str());
}

// Exact microseconds -> 90 kHz, halves up.
int64_t To90k(int64_t micros) {
    // 90000 / 1000000 is 9 / 100, and the 50 rounds: 23220 us give 209030 / 100 = 2090. The
    // division cuts towards zero, so the rounding holds for times from zero up.
    return (micros * 9 + 50) / 100;
}

struct Muxed {
    Bytes ts;
    uint64_t predictedSize = 0;  // SegmentSize from PacketsForSample
};

// One segment of every packet of `source`, in decode order.
Muxed Mux(const SourceFile& source, Coding coding) {
    // Points into `source` rather than copying the packets, so `source` must outlive the list.
    std::vector<const SourcePacket*> order;
    bool hasVideo = false;
    for (const SourcePacket& packet : source.packets) {
        order.push_back(&packet);
        hasVideo = hasVideo || packet.video;
    }
    // Stable, so packets with equal times keep their order in the file.
    std::stable_sort(order.begin(), order.end(),
                     [](const SourcePacket* a, const SourcePacket* b) { return a->dts < b->dts; });
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio(coding);
    if (hasVideo)
        writer.ConfigureVideo();
    MemoryOutput out;
    writer.EmitPat(out.stream);
    EXPECT_EQ(writer.EmitPmt(out.stream), 0);
    // Indexed by the packet's `video` flag, false being 0 and true 1.
    uint64_t packets[2] = {0, 0};  // audio, video
    for (const SourcePacket* packet : order) {
        AP4_MuxSample record;
        record.dts = uint64_t(packet->dts);
        // The delta is unsigned, so a PTS before its DTS is held at 0 instead of wrapping to a
        // huge offset.
        record.ctsDelta = uint32_t(std::max<int64_t>(packet->pts - packet->dts, 0));
        AP4_DataBuffer payload(packet->bytes.data(), uint32_t(packet->bytes.size()));
        auto* stream = packet->video ? writer.GetVideoStream() : writer.GetAudioStream();
        // Asked with the same size and flag as the MuxSample call below; otherwise the predicted
        // size would not describe what is written.
        packets[packet->video] += stream->PacketsForSample(payload.GetDataSize(), true);
        EXPECT_EQ(stream->MuxSample(record, payload, true, out.stream), 0);
    }
    // Comes before Contents, so whatever it writes is part of the size that the test compares with
    // SegmentSize.
    writer.AlignContinuityCounters(out.stream);
    return {out.Contents(), AP4_Mpeg2TsWriter::SegmentSize(packets[0], packets[1])};
}

struct Case {
    const char* name;
    const char* encode;  // ffmpeg output options of the audio
    Coding coding;
    const char* codecName;  // as ffprobe names it
};

// GoogleTest finds this by argument type and prints the name in its messages instead of the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Both sampling rates give MP3, but 44.1 kHz belongs to MPEG-1 and 22.05 kHz to MPEG-2, so the
// writer needs different codings while ffprobe gives both one name.
const Case kCases[] = {
    {"mp3 44.1 kHz stereo", "-ar 44100 -ac 2 -c:a libmp3lame", Coding::Mpeg1Audio, "mp3"},
    {"mp3 22.05 kHz mono", "-ar 22050 -ac 1 -c:a libmp3lame", Coding::Mpeg2Audio, "mp3"},
    {"ac-3 48 kHz stereo", "-ar 48000 -ac 2 -c:a ac3", Coding::Ac3, "ac3"},
    {"e-ac-3 48 kHz 5.1", "-ar 48000 -ac 6 -c:a eac3", Coding::Eac3, "eac3"},
};

class AudioCodingsE2E : public testing::TestWithParam<std::tuple<Case, bool>> {
protected:
    void SetUp() override {
        if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
            GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qel_ts_audio_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when `dir` is still empty and there
        // is nothing to remove.
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }

    // A 2-second MP4 of a 440 Hz tone, with 25 fps H.264 (B-frames) when `video`.
    std::string MakeFixture(const Case& c, bool video) {
        const std::string path = dir + "/source.mp4";
        std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=2";
        // The second input has to come before the output options, which ffmpeg applies to the
        // output file named after them.
        if (video)
            command += " -f lavfi -i testsrc=size=160x90:rate=25:duration=2 -c:v libx264 -bf 2";
        command += std::string(" ") + c.encode + " -f mp4 " + path;
        EXPECT_EQ(RunCommand(command, dir + "/ffmpeg.out", dir + "/ffmpeg.err"), 0)
            << ReadFile(dir + "/ffmpeg.err");
        return path;
    }

    std::string dir;
};

}  // namespace

// Takes one coding from source to decoder: the packets that libavformat reads are the expectation,
// and ffprobe's report on the muxed segment must match them in stream facts and times.
TEST_P(AudioCodingsE2E, FfprobeFindsTheSourceAndFfmpegDecodesIt) {
    const Case& c = std::get<0>(GetParam());
    const bool video = std::get<1>(GetParam());
    const SourceFile source = MpegTsTest::ReadSourcePackets(MakeFixture(c, video));
    ASSERT_GT(source.packets.size(), 20u);
    const Muxed muxed = Mux(source, c.coding);
    EXPECT_EQ(muxed.ts.size(), muxed.predictedSize);
    const std::string segment = dir + "/out.ts";
    {
        // The inner scope closes the file, and so flushes it, before ffprobe opens it.
        std::ofstream file(segment, std::ios::binary);
        file.write(reinterpret_cast<const char*>(muxed.ts.data()),
                   std::streamsize(muxed.ts.size()));
    }

    const std::string json = dir + "/probe.json", err = dir + "/probe.err";
    ASSERT_EQ(
        RunCommand("ffprobe -v error -show_streams -show_packets -of json " + segment, json, err),
        0);
    // At this log level ffprobe writes only errors, so any text is a complaint about the segment
    // even if the exit status is 0.
    EXPECT_EQ(ReadFile(err), "") << "ffprobe reported errors";
    rapidjson::Document doc;
    const std::string text = ReadFile(json);
    ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError());

    int audioIndex = -1;
    size_t streams = 0;
    for (const auto& stream : doc["streams"].GetArray()) {
        ++streams;
        // The audio stream is recognised by its PID; its index then picks out its packets further
        // down.
        if (std::string(stream["id"].GetString()) != "0x101")
            continue;
        audioIndex = stream["index"].GetInt();
        EXPECT_EQ(std::string(stream["codec_name"].GetString()), c.codecName);
        EXPECT_EQ(std::stoi(stream["sample_rate"].GetString()), source.sampleRate);
        EXPECT_EQ(stream["channels"].GetInt(), source.channels);
    }
    ASSERT_GE(audioIndex, 0) << "no stream on the audio PID";
    EXPECT_EQ(streams, video ? 2u : 1u);

    std::vector<int64_t> want, got;
    for (const SourcePacket& packet : source.packets) {
        if (!packet.video)
            want.push_back(To90k(packet.pts));
    }
    for (const auto& packet : doc["packets"].GetArray()) {
        if (packet["stream_index"].GetInt() == audioIndex)
            got.push_back(packet["pts"].GetInt64());
    }
    // Only `got` is sorted, so the comparison needs the source's audio packets to come in rising
    // PTS order. It catches lost and repeated packets as well as wrong times.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "audio packets and their PTS";

    const std::string decodeErr = dir + "/decode.err";
    // Decodes everything and throws the output away, which shows damage inside the frames that the
    // time stamps would not reveal.
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + segment + " -f null -",
                         dir + "/decode.out", decodeErr),
              0);
    EXPECT_EQ(ReadFile(decodeErr), "") << "ffmpeg reported decoding errors";
}

// Runs each of the four codings alone and beside H.264, eight tests in all.
INSTANTIATE_TEST_SUITE_P(Codings, AudioCodingsE2E,
                         testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const testing::TestParamInfo<AudioCodingsE2E::ParamType>& info) {
                             // Test names may hold only letters, digits and underscores, so "mp3
                             // 44.1 kHz stereo" with video becomes
                             // "mp3_44_1_kHz_stereo_with_h264". The suffix keeps the two runs of a
                             // coding apart, as names must be unique.
                             std::string name = std::get<0>(info.param).name;
                             for (char& ch : name)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + (std::get<1>(info.param) ? "_with_h264" : "");
                         });
