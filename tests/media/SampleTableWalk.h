#pragma once

// The sample table boxes of each track of an MP4 file held in memory, found
// by walking moov > trak > mdia > minf > stbl with the box reader: what the
// demuxer's own walk hands the sample index, for tests.

#include <cstdint>
#include <vector>

#include "core/media/Mp4SampleIndex.h"

namespace TestMedia {

struct MovieTables {
    bool found = false;       // a moov box
    bool fragmented = false;  // the moov holds an mvex: samples follow in fragments
    // One per trak, in file order (libavformat's stream order); the boxes
    // point into the bytes given.
    std::vector<Media::SampleTableBoxes> tracks;
};

// The tables of the first moov among the top-level boxes of `file`.
MovieTables WalkSampleTables(const std::vector<uint8_t>& file);

}  // namespace TestMedia
