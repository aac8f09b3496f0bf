// Everything the demuxer reads from h264_aac.mp4, concatenated, must decode
// with Debian's ffmpeg without a single error and give the source's frame
// counts: the Annex-B video stream and the ADTS audio stream.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "FixtureFacts.h"
#include "core/media/QELMP4Demuxer.h"

namespace {

// Only what the command writes to stdout comes back, and its exit status is dropped. Callers that
// need to see errors add 2>&1 so that messages land in the returned text.
std::string Shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    std::array<char, 4096> chunk;
    size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), got);
    pclose(pipe);
    return output;
}

// Writes every sample of the track to `path`; returns the sample count.
size_t DumpTrack(uint32_t track, const std::string& path) {
    QELMP4Demuxer demuxer;
    demuxer.SetPath(fixture::Path("h264_aac.mp4"));
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and this
    // function returns a count.
    EXPECT_EQ(0, demuxer.Open());
    EXPECT_EQ(0, demuxer.SelectTrack(track));
    std::ofstream out(path, std::ios::binary);
    size_t count = 0;
    // The cap ends the loop even if the demuxer never reports the end of the track.
    while (!demuxer.IsEndOfTrack(track) && count < 100000) {
        std::unique_ptr<Sample> sample(demuxer.ReadSample(track));
        if (!sample)
            break;
        out.write(sample->data.GetData(), sample->data.GetSize());
        ++count;
    }
    // Leaving the function closes `out`, so the file is fully flushed before a caller hands it to
    // ffmpeg.
    return count;
}

class DecodeE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing tool makes the shell complain on stderr only, which is discarded, so empty
        // output means not installed.
        if (Shell("ffmpeg -version 2>/dev/null").empty() ||
            Shell("ffprobe -version 2>/dev/null").empty())
            GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        // A writable array, because mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/qel_decode_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        tempDir = dir;
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no directory was made and the path is
        // still empty.
        if (!tempDir.empty())
            Shell("rm -rf '" + tempDir + "'");
    }
    std::string tempDir;
};

TEST_F(DecodeE2E, VideoSamplesFormAnAnnexBStreamThatDecodesCleanly) {
    const fixture::ProbeFacts facts = fixture::LoadProbe("h264_aac");
    const std::string file = tempDir + "/video.h264";
    // ffprobe numbers streams from 0 and the demuxer's tracks start at 1, so counts[0] belongs to
    // track 1.
    ASSERT_EQ(facts.counts[0], DumpTrack(1, file));
    // At log level "error" ffmpeg prints nothing for a good stream, so any text is a decoding
    // error.
    EXPECT_EQ("", Shell("ffmpeg -nostdin -v error -f h264 -i '" + file + "' -f null - 2>&1"));
    const std::string frames = Shell(
        "ffprobe -v error -f h264 -count_frames -select_streams v:0 "
        "-show_entries stream=nb_read_frames -of csv=p=0 '" +
        file + "' 2>&1");
    // With csv=p=0 the output is the bare number and a newline; an error message mixed in would
    // also break the equality.
    EXPECT_EQ(std::to_string(facts.counts[0]) + "\n", frames);
}

TEST_F(DecodeE2E, AudioSamplesFormAnAdtsStreamThatDecodesCleanly) {
    const fixture::ProbeFacts facts = fixture::LoadProbe("h264_aac");
    const std::string file = tempDir + "/audio.aac";
    ASSERT_EQ(facts.counts[1], DumpTrack(2, file));
    EXPECT_EQ("", Shell("ffmpeg -nostdin -v error -f aac -i '" + file + "' -f null - 2>&1"));
    const std::string probe = Shell(
        "ffprobe -v error -f aac -count_frames -show_entries "
        "stream=nb_read_frames,profile,sample_rate,channels -of "
        "default=nw=1 '" +
        file + "' 2>&1");
    EXPECT_NE(std::string::npos, probe.find("profile=LC")) << probe;
    EXPECT_NE(std::string::npos, probe.find("sample_rate=44100")) << probe;
    EXPECT_NE(std::string::npos, probe.find("channels=2")) << probe;
    EXPECT_NE(std::string::npos, probe.find("nb_read_frames=" + std::to_string(facts.counts[1])))
        << probe;
}

}  // namespace
