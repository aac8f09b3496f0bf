#pragma once

// Facts about the committed MP4 fixtures, taken from the ffprobe output that
// make-fixtures.sh records beside each file (<name>.probe.json) and from the
// movie header box read straight from the file, never from the demuxer.

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

std::string Path(const std::string& name);  // tests/fixtures/<name>
std::vector<uint8_t> ReadFile(const std::string& path);

struct StreamFact {
    int index = 0;
    std::string codecType;  // "video", "audio"
    std::string codecName;  // "h264", "aac", "mp3", "hevc"
    std::string codecTag;   // "avc1", "mp4a", "hvc1"
    std::string language;   // "" when ffprobe shows none
    uint32_t trackId = 0;
    uint32_t timescale = 0;  // from time_base 1/N
    int64_t durationTicks = 0;
};

struct PacketFact {
    int stream = 0;
    int64_t dts = 0;  // ticks, edit lists ignored
    int64_t pts = 0;
    int64_t duration = 0;
    uint32_t size = 0;
    bool key = false;
};

struct ProbeFacts {
    std::vector<StreamFact> streams;
    std::vector<PacketFact> packets;  // all of them or the first few per stream
    std::vector<uint32_t> counts;     // packets per stream index
    std::vector<PacketFact> PacketsOf(int stream) const;
};

// Loads tests/fixtures/<name>.probe.json; fails the calling test on errors.
ProbeFacts LoadProbe(const std::string& name);

// Duration and timescale of the movie header box (moov/mvhd).
struct MovieHeader {
    bool found = false;
    uint32_t timescale = 0;
    uint64_t duration = 0;
};
MovieHeader ReadMovieHeader(const std::string& path);

// Media time to microseconds: the rounding the demuxer's interface promises
// (to nearest, halves up).
uint64_t Micros(int64_t ticks, uint32_t timescale);

}  // namespace fixture
