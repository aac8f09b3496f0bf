// MovieHeader and TrackHeader: what the MP4 header boxes say as stored, for
// files that libavformat reads (it substitutes 1 for a timescale of 0 and
// keeps the movie duration only rounded to microseconds).
#pragma once

#include <cstdint>
#include <vector>

namespace Platform {
class ReadOnlyFile;
}

namespace Media {

// What the movie and media header boxes (moov/mvhd, trak/tkhd,
// trak/mdia/mdhd) and the first entry of each edit list (trak/edts/elst) say.
struct TrackHeader {
    uint32_t trackId = 0;
    uint32_t timescale = 0;  // media timescale
    uint64_t duration = 0;   // media duration, in timescale ticks
    // The duration of a leading empty edit (the track starts that much later
    // than the movie), in movie timescale ticks; 0 without one.
    uint64_t emptyEdit = 0;
    // How long the track's edits present media, in movie timescale ticks;
    // 0 without an edit list.
    uint64_t editDuration = 0;
};

struct MovieHeader {
    bool found = false;
    uint32_t timescale = 0;
    uint64_t duration = 0;    // in timescale ticks
    bool fragmented = false;  // moov holds an mvex box: the samples follow in fragments
    std::vector<TrackHeader> tracks;

    const TrackHeader* FindTrack(uint32_t trackId) const {
        for (const TrackHeader& track : tracks) {
            if (track.trackId == trackId)
                return &track;
        }
        return nullptr;
    }
};

// Reads the header boxes of `file` (through MovieBoxes). Boxes that are
// missing, damaged or do not fit leave their fields at 0 (`found` false for
// the movie header).
MovieHeader ReadMovieHeader(const Platform::ReadOnlyFile& file);

}  // namespace Media
