// Codec strings and stream facts of files made here by Debian's ffmpeg, one
// track each. The strings are checked against the master playlist of
// ffmpeg's own HLS muxer (fragmented MP4 segments) where it writes CODECS for
// the codec, otherwise against the value derived by hand in the table; the
// picture size, channels and rate against ffprobe.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FixtureFacts.h"
#include "core/media/CodecString.h"
#include "core/media/Mp4Box.h"
#include "tests/support/MadeMedia.h"

namespace {

using Media::Box;
using Media::FourCc;
using Media::StreamFacts;
using TestMedia::RunShell;

const char kVideo[] = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 ";
const char kAudio[] = "-f lavfi -i sine=frequency=440:duration=0.5:sample_rate=48000 ";

struct Case {
    const char* what;
    const char* arguments;  // ffmpeg's, before the output
    const char* file;
    const char* want;
    bool ffmpegWrites;  // ffmpeg's HLS master playlist names the codec
};

// ffmpeg 5.1's HLS muxer writes CODECS for the audio codecs only: for H.264,
// AV1 and VP9 read from MP4 it writes none, and for HEVC tagged hvc1 it writes
// "hvc1.1.4.L60.B01" for the record of the x265 Main case below (compatibility
// flags 1 and 2, first constraint byte 0x90), which is not what ISO/IEC
// 14496-15 Annex E makes of it; those are derived by hand.
const Case kCases[] = {
    // profile_idc 66, x264 sets constraint_set0 and set1 for Baseline (0xC0), level_idc 30
    {"H.264 Baseline 3.0", "-c:v libx264 -profile:v baseline -level 3.0", "in.mp4", "avc1.42c01e",
     false},
    // profile_idc 77, constraint_set1 (0x40), level_idc 40
    {"H.264 Main 4.0", "-c:v libx264 -profile:v main -level 4.0", "in.mp4", "avc1.4d4028", false},
    // profile_idc 100, no constraint flags, level_idc 31
    {"H.264 High 3.1", "-c:v libx264 -profile:v high -level 3.1", "in.mp4", "avc1.64001f", false},
    // ffmpeg's mp4 muxer tags HEVC hev1. Main: profile 1, compatible with
    // Main and Main 10 (flags 1 and 2, reversed 0x6), tier L, level_idc 60
    // (level 2, enough for 320x240 at 25 Hz), constraint byte 0x90
    // (progressive source, frame only), the five zero bytes left out
    {"HEVC Main as hev1", "-c:v libx265 -x265-params log-level=none", "in.mp4", "hev1.1.6.L60.90",
     false},
    // Main 10: profile 2, flag 2 only (reversed 0x4)
    {"HEVC Main 10 as hvc1",
     "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=none -tag:v hvc1", "in.mp4",
     "hvc1.2.4.L60.90", false},
    // seq_profile 0, seq_level_idx 0 (level 2.0), Main tier, 8 bits
    {"AV1", "-c:v libaom-av1 -cpu-used 8", "in.mp4", "av01.0.00M.08", false},
    // profile 0, level 2.0 (20) as libvpx computes it for this size and rate, 8 bits
    {"VP9", "-c:v libvpx-vp9 -deadline realtime", "in.mp4", "vp09.00.20.08", false},
    // audio object type 2
    {"AAC-LC stereo", "-c:a aac -ac 2", "in.mp4", "mp4a.40.2", true},
    // audio object type 1 (ffmpeg's encoder has no HE-AAC: its aac_he
    // profile writes a configuration that its own decoder refuses)
    {"AAC Main", "-c:a aac -profile:a aac_main", "in.mp4", "mp4a.40.1", true},
    // stereo: an MP3 entry's channel count is taken as it stands, and
    // ffmpeg's mp4 muxer writes the template's 2 there whatever the stream
    {"MP3", "-c:a libmp3lame -ar 44100 -ac 2", "in.mp4", "mp4a.40.34", true},
    {"AC-3 5.1", "-c:a ac3 -ac 6", "in.mp4", "ac-3", true},
    {"E-AC-3 stereo", "-c:a eac3 -ac 2", "in.mp4", "ec-3", true},
    {"Opus stereo", "-c:a libopus -ac 2", "in.mp4", "opus", false},
    {"FLAC", "-c:a flac -strict -2", "in.mp4", "fLaC", false},
    // a version 1 sound description, its esds inside a wave box
    {"AAC in QuickTime", "-c:a aac -f mov", "in.mov", "mp4a.40.2", true},
    // a .mp3 entry (of version 1), mono: QuickTime writers fill its channel count
    {"MP3 in QuickTime", "-c:a libmp3lame -f mov", "in.mov", "mp4a.40.34", false},
};

// A folder of its own for one case, removed with its contents.
class Folder {
public:
    Folder() {
        char name[] = "/tmp/qel-codecs-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    ~Folder() {
        if (!path.empty())
            RunShell("rm -rf '" + path + "'");
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string path;
};

// The first sample entry of the file's first track, as its stsd holds it.
std::vector<uint8_t> FirstSampleEntry(const std::vector<uint8_t>& file) {
    Box parent = {0, file.data(), file.size()};
    for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
        Box child;
        const char fourCc[5] = {type[0], type[1], type[2], type[3], 0};
        if (!Media::FindChild(parent, FourCc(fourCc), &child))
            return {};
        parent = child;
    }
    Media::ByteReader reader = parent.Reader();
    reader.Skip(8);  // version, flags, entry count
    const uint8_t* entry = parent.payload + reader.Position();
    const uint32_t size = reader.U32();
    if (!reader.Ok() || size > parent.size - 8)
        return {};
    return std::vector<uint8_t>(entry, entry + size);
}

// The first stream's fields as ffprobe tells them ("width", "channels" ...).
std::map<std::string, std::string> Probe(const std::string& path) {
    const auto run = RunShell(
        "ffprobe -v error -select_streams 0 -show_entries "
        "stream=width,height,channels,sample_rate -of default=nw=1 '" +
        path + "'");
    std::map<std::string, std::string> fields;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// The CODECS attribute of the master playlist that ffmpeg's HLS muxer writes
// for the file copied into fragmented MP4 segments; empty without one.
std::string FfmpegCodecs(const std::string& folder, const std::string& path) {
    RunShell("ffmpeg -nostdin -v error -i '" + path +
             "' -c copy -strict -2 -f hls -hls_segment_type fmp4 -hls_segment_filename '" + folder +
             "/%d.m4s' -master_pl_name master.m3u8 '" + folder + "/out.m3u8' 2>&1");
    const std::vector<uint8_t> bytes = fixture::ReadFile(folder + "/master.m3u8");
    const std::string master(bytes.begin(), bytes.end());
    const std::string key = "CODECS=\"";
    const size_t at = master.find(key);
    if (at == std::string::npos)
        return "";
    const size_t begin = at + key.size();
    return master.substr(begin, master.find('"', begin) - begin);
}

uint32_t Field(const std::map<std::string, std::string>& fields, const char* name) {
    const auto found = fields.find(name);
    return found == fields.end() ? 0 : uint32_t(std::stoul(found->second));
}

TEST(CodecStringE2e, MatchesFfmpegAndFfprobe) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        ASSERT_FALSE(folder.path.empty());
        const std::string path = folder.path + "/" + c.file;
        const bool audio = std::string(c.arguments).find("-c:a") != std::string::npos;
        const auto made =
            RunShell("ffmpeg -nostdin -v error " + std::string(audio ? kAudio : kVideo) +
                     c.arguments + " -y '" + path + "' 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;

        const std::vector<uint8_t> entry = FirstSampleEntry(fixture::ReadFile(path));
        ASSERT_FALSE(entry.empty());
        StreamFacts facts;
        ASSERT_TRUE(Media::DescribeSampleEntry(entry.data(), entry.size(), &facts));
        EXPECT_EQ(facts.codecs, c.want);
        const std::string reference = FfmpegCodecs(folder.path, path);
        if (c.ffmpegWrites) {
            EXPECT_EQ(facts.codecs, reference);
        }
        EXPECT_EQ(facts.IsVideo(), !audio);

        const auto probed = Probe(path);
        EXPECT_EQ(facts.width, Field(probed, "width"));
        EXPECT_EQ(facts.height, Field(probed, "height"));
        EXPECT_EQ(facts.channels, Field(probed, "channels"));
        EXPECT_EQ(facts.sampleRate, Field(probed, "sample_rate"));
    }
}

}  // namespace
