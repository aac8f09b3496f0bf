// The tracks and samples of a small MP4 file, as the fragmented-MP4 writers
// take them: sample entries and track facts from its boxes (our own box
// reader), samples in decode order from libavformat's packet reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/fmp4/FragmentTypes.h"

namespace Fmp4Test {

struct SourceSample {
    int64_t decodeTime = 0;  // in the track's timescale
    int64_t compositionOffset = 0;
    uint32_t duration = 0;
    bool isSync = false;
    std::vector<uint8_t> bytes;
};

struct SourceTrack {
    Fmp4::TrackDescription description;
    std::vector<SourceSample> samples;
};

// Empty (with a test failure) when the file cannot be read. Tracks in file
// order; libavformat reads the samples with the edit lists ignored, so that
// their times are the sample tables'.
std::vector<SourceTrack> ReadSourceMovie(const std::string& path);

// The runs of the samples whose decode time lies in [fromSeconds, toSeconds),
// one per track, pointing into `tracks`.
std::vector<Fmp4::TrackRun> Window(const std::vector<SourceTrack>& tracks, double fromSeconds,
                                   double toSeconds);

}  // namespace Fmp4Test
