// An init segment and two media segments cut from a file that ffmpeg makes
// here (H.264 with B-frames, AAC), read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SourceMovie.h"
#include "core/fmp4/InitSegmentWriter.h"
#include "core/fmp4/MediaSegmentWriter.h"
#include "tests/support/MadeMedia.h"

namespace {

// What ffprobe reads of `path` with `arguments`, one CSV line each, grouped by
// the first field (the stream) in the order read.
std::map<std::string, std::vector<std::string>> Probe(const std::string& path,
                                                      const std::string& arguments) {
    const TestMedia::CommandResult probe =
        TestMedia::RunShell("ffprobe -v error " + arguments + " -of csv=p=0 '" + path + "'");
    EXPECT_EQ(probe.exitCode, 0) << path;
    std::map<std::string, std::vector<std::string>> streams;
    std::istringstream lines(probe.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string stream = line.substr(0, line.find(','));
        streams[stream].push_back(line);
    }
    return streams;
}

void ExpectSameReading(const std::string& source, const std::string& fragmented,
                       const std::string& arguments) {
    const auto want = Probe(source, "-ignore_editlist 1 " + arguments);
    const auto got = Probe(fragmented, arguments);
    ASSERT_FALSE(want.empty()) << arguments;
    ASSERT_EQ(got.size(), want.size()) << arguments;
    for (const auto& [stream, lines] : want) {
        const std::vector<std::string>& read = got.at(stream);
        EXPECT_EQ(read.size(), lines.size()) << arguments << ": stream " << stream;
        for (size_t i = 0; i < read.size() && i < lines.size(); ++i)
            EXPECT_EQ(read[i], lines[i]) << arguments << ": stream " << stream << ", line " << i;
    }
}

void Append(std::vector<uint8_t>* file, const std::vector<uint8_t>& bytes) {
    file->insert(file->end(), bytes.begin(), bytes.end());
}

TEST(Fmp4FfprobeE2e, SegmentsOfARealFileReadAsItsSamples) {
    TestMedia::MadeMedia source(
        "source.mp4",
        "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine=sample_rate=44100 -t 3 "
        "-c:v libx264 -g 25 -bf 2 -c:a aac -metadata:s:a language=eng");
    ASSERT_TRUE(source.Made()) << source.Output();
    const std::vector<Fmp4Test::SourceTrack> tracks = Fmp4Test::ReadSourceMovie(source.Path());
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_GT(tracks[0].samples.size(), 70u);
    ASSERT_GT(tracks[1].samples.size(), 120u);

    std::vector<Fmp4::TrackDescription> descriptions;
    for (const Fmp4Test::SourceTrack& track : tracks)
        descriptions.push_back(track.description);
    std::vector<uint8_t> file;
    ASSERT_TRUE(Fmp4::WriteInitSegment(descriptions, &file));
    // Two windows, the second starting at a key frame (one a second).
    const double windows[][2] = {{0, 2}, {2, 10}};
    for (uint32_t n = 0; n < 2; ++n) {
        const std::vector<Fmp4::TrackRun> runs =
            Fmp4Test::Window(tracks, windows[n][0], windows[n][1]);
        std::vector<uint8_t> segment;
        ASSERT_TRUE(Fmp4::WriteMediaSegment(n + 1, runs, &segment));
        EXPECT_EQ(Fmp4::MediaSegmentSize(n + 1, runs), segment.size());
        Append(&file, segment);
    }
    const std::string outPath = source.Path() + ".fragmented.mp4";
    std::ofstream(outPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    // Every packet's times, size, flags and bytes. libavformat gives the
    // packets of a fragmented audio track durations of its own (none for the
    // first, the frame length for the last), so audio durations are checked
    // through the track's whole duration, the sum of the trun's. Without its
    // H.264 parser, which would mark key frames from the bitstream instead of
    // the trun's sample flags.
    const std::string kPacket =
        "-fflags +noparse -show_data_hash MD5 -show_entries "
        "packet=stream_index,pts,dts,size,flags,data_hash";
    ExpectSameReading(source.Path(), outPath, kPacket);
    ExpectSameReading(source.Path(), outPath,
                      "-select_streams v -show_entries packet=stream_index,duration");
    ExpectSameReading(source.Path(), outPath,
                      "-show_entries stream=index,codec_name,profile,width,height,sample_rate,"
                      "channels,time_base,duration_ts,nb_read_packets -count_packets");

    const TestMedia::CommandResult decode =
        TestMedia::RunShell("ffmpeg -nostdin -v error -i '" + outPath + "' -f null - 2>&1");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");
    const TestMedia::CommandResult language = TestMedia::RunShell(
        "ffprobe -v error -show_entries stream_tags=language -of csv=p=0 '" + outPath + "'");
    EXPECT_EQ(language.output, "und\neng\n");
    if (!HasFailure())
        std::remove(outPath.c_str());
}

}  // namespace
