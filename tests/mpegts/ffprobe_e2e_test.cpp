// A real demuxer (ffprobe) reads segments written by the muxer: H.264 access
// units and ADTS frames encoded by ffmpeg at test time, split here, muxed with
// known times, and compared with what ffprobe reports back.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TsTestUtil.h"
#include "core/mpegts/AP4_Mpeg2TsWriter.h"

namespace {

struct ElementarySample {
    bool video = false;
    Bytes data;
    uint64_t dts = 0;  // microseconds
    uint32_t ctsDelta = 0;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

Bytes ReadBytes(const std::string& path) {
    const std::string text = ReadFile(path);
    return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a shell command with stdout and stderr captured into files; returns its exit status.
int RunCommand(const std::string& command, const std::string& outPath, const std::string& errPath) {
    return std::system((command + " >" + outPath + " 2>" + errPath).c_str());
}

// Positions of the Annex-B start codes (3- or 4-byte) and the NAL units they open.
struct Nal {
    size_t start;   // first byte of the start code
    size_t header;  // the NAL header byte
};

std::vector<Nal> FindNals(const Bytes& stream) {
    std::vector<Nal> nals;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            const size_t start = (i > 0 && stream[i - 1] == 0) ? i - 1 : i;
            nals.push_back({start, i + 3});
            i += 2;
        }
    }
    return nals;
}

// Splits an Annex-B stream into access units: a unit ends before a parameter
// set, SEI or delimiter that follows a slice, or before a slice whose
// first_mb_in_slice is 0 (ue(v) "1" = 0) when the unit already has a slice.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
    std::vector<Bytes> units;
    const std::vector<Nal> nals = FindNals(stream);
    size_t unitStart = 0;
    bool unitHasSlice = false;
    for (const Nal& nal : nals) {
        const int type = stream[nal.header] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool firstSlice = slice && (stream[nal.header + 1] & 0x80) != 0;
        const bool opensUnit = (type >= 6 && type <= 9) || firstSlice;
        if (unitHasSlice && opensUnit) {
            units.emplace_back(stream.begin() + unitStart, stream.begin() + nal.start);
            unitStart = nal.start;
            unitHasSlice = false;
        }
        unitHasSlice = unitHasSlice || slice;
    }
    if (unitStart < stream.size())
        units.emplace_back(stream.begin() + unitStart, stream.end());
    return units;
}

// Splits an ADTS stream into frames by their 13-bit frame_length.
std::vector<Bytes> SplitAdtsFrames(const Bytes& stream) {
    std::vector<Bytes> frames;
    size_t at = 0;
    while (at + 7 <= stream.size()) {
        if (stream[at] != 0xFF || (stream[at + 1] & 0xF6) != 0xF0)
            break;  // not a sync word with layer 0
        const size_t length = (size_t(stream[at + 3] & 0x03) << 11) |
                              (size_t(stream[at + 4]) << 3) | (stream[at + 5] >> 5);
        if (length < 7 || at + length > stream.size())
            break;
        frames.emplace_back(stream.begin() + at, stream.begin() + at + length);
        at += length;
    }
    return frames;
}

// Exact microseconds -> 90 kHz, halves up.
int64_t To90k(uint64_t micros) {
    return int64_t((micros * 9 + 50) / 100);
}

Bytes MuxSegment(const std::vector<ElementarySample>& samples) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio();
    writer.ConfigureVideo();
    MemoryOutput out;
    writer.EmitPat(out.stream);
    EXPECT_EQ(writer.EmitPmt(out.stream), 0);
    for (const ElementarySample& s : samples) {
        AP4_MuxSample record;
        record.dts = s.dts;
        record.ctsDelta = s.ctsDelta;
        AP4_DataBuffer payload(s.data.data(), uint32_t(s.data.size()));
        auto* stream = s.video ? writer.GetVideoStream() : writer.GetAudioStream();
        EXPECT_EQ(stream->MuxSample(record, payload, true, out.stream), 0);
    }
    writer.AlignContinuityCounters(out.stream);
    return out.Contents();
}

class MuxerE2E : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
            GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        char pattern[] = "/tmp/qel_mux_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string video = dir + "/v.h264", audio = dir + "/a.aac";
        ASSERT_EQ(
            RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -t 2 "
                       "-c:v libx264 -bf 2 -g 25 -bsf:v h264_mp4toannexb -f h264 " +
                           video,
                       dir + "/ffmpeg.out", dir + "/ffmpeg.err"),
            0)
            << ReadFile(dir + "/ffmpeg.err");
        ASSERT_EQ(
            RunCommand(
                "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
                "-t 2 -c:a aac -ac 2 -f adts " +
                    audio,
                dir + "/ffmpeg.out", dir + "/ffmpeg.err"),
            0)
            << ReadFile(dir + "/ffmpeg.err");
        units = SplitAccessUnits(ReadBytes(video));
        frames = SplitAdtsFrames(ReadBytes(audio));
        ASSERT_EQ(units.size(), 50u);
        ASSERT_GT(frames.size(), 80u);
    }

    void TearDown() override {
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }

    // Samples of [first, first + count) video frames and the audio frames in the
    // same time span, at a segment base of `base` us, in decode order.
    std::vector<ElementarySample> Window(uint64_t base, size_t firstUnit, size_t unitCount) const {
        std::vector<ElementarySample> samples;
        for (size_t i = firstUnit; i < firstUnit + unitCount && i < units.size(); ++i) {
            // 25 fps; composition offsets 40/80/120 ms as B-frame reordering gives them.
            samples.push_back({true, units[i], base + i * 40000, uint32_t(40000 * (1 + i % 3))});
        }
        const uint64_t begin = firstUnit * 40000, end = (firstUnit + unitCount) * 40000;
        for (size_t j = 0; j < frames.size(); ++j) {
            // 1024 samples per frame at 44.1 kHz, rounded to whole microseconds.
            const uint64_t t = (j * 1024 * 1000000 + 22050) / 44100;
            if (t >= begin && t < end)
                samples.push_back({false, frames[j], base + t, 0});
        }
        std::stable_sort(
            samples.begin(), samples.end(),
            [](const ElementarySample& a, const ElementarySample& b) { return a.dts < b.dts; });
        return samples;
    }

    std::string dir;
    std::vector<Bytes> units;
    std::vector<Bytes> frames;
};

}  // namespace

TEST_F(MuxerE2E, FfprobeReadsStreamsAndTimestamps) {
    const std::vector<ElementarySample> samples = Window(10000000, 0, units.size());
    const std::string segment = dir + "/segment.ts";
    WriteBytes(segment, MuxSegment(samples));

    const std::string out = dir + "/probe.json", err = dir + "/probe.err";
    ASSERT_EQ(
        RunCommand("ffprobe -v error -show_streams -show_packets -of json " + segment, out, err),
        0);
    EXPECT_EQ(ReadFile(err), "") << "ffprobe reported errors";

    rapidjson::Document doc;
    const std::string json = ReadFile(out);
    ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError());

    // Stream index -> codec, checked against the PIDs.
    std::map<int, std::string> codecOf;
    for (const auto& stream : doc["streams"].GetArray()) {
        const std::string id = stream["id"].GetString();
        const std::string codec = stream["codec_name"].GetString();
        codecOf[stream["index"].GetInt()] = codec;
        if (id == "0x101")
            EXPECT_EQ(codec, "aac");
        else if (id == "0x102")
            EXPECT_EQ(codec, "h264");
        else
            ADD_FAILURE() << "unexpected PID " << id;
    }
    ASSERT_EQ(codecOf.size(), 2u);

    std::vector<std::pair<int64_t, int64_t>> want[2], got[2];  // [0] audio, [1] video: (pts, dts)
    for (const ElementarySample& s : samples)
        want[s.video].push_back({To90k(s.dts + s.ctsDelta), To90k(s.dts)});
    for (const auto& packet : doc["packets"].GetArray()) {
        const bool video = codecOf[packet["stream_index"].GetInt()] == "h264";
        ASSERT_TRUE(packet.HasMember("pts") && packet.HasMember("dts"));
        got[video].push_back({packet["pts"].GetInt64(), packet["dts"].GetInt64()});
    }
    EXPECT_EQ(got[0], want[0]) << "audio timestamps";
    EXPECT_EQ(got[1], want[1]) << "video timestamps";
}

TEST_F(MuxerE2E, ConsecutiveSegmentsKeepContinuity) {
    // Two segments from fresh writers, played one after the other.
    Bytes joined = MuxSegment(Window(0, 0, 25));
    const Bytes second = MuxSegment(Window(0, 25, 25));
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string path = dir + "/joined.ts";
    WriteBytes(path, joined);

    const std::string out = dir + "/count.json", err = dir + "/debug.err";
    // At debug level the demuxer logs every continuity-counter break it sees.
    ASSERT_EQ(RunCommand("ffprobe -v debug -count_packets -show_entries stream=nb_read_packets "
                         "-of json " +
                             path,
                         out, err),
              0);
    const std::string log = ReadFile(err);
    EXPECT_EQ(log.find("Continuity check failed"), std::string::npos);
    EXPECT_EQ(log.find("[error]"), std::string::npos);

    // Every video frame and every audio frame came through.
    rapidjson::Document doc;
    const std::string json = ReadFile(out);
    ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError());
    size_t total = 0;
    for (const auto& stream : doc["streams"].GetArray())
        total += std::stoul(stream["nb_read_packets"].GetString());
    const size_t audioFrames = Window(0, 0, 50).size() - 50;
    EXPECT_EQ(total, 50 + audioFrames);
}
