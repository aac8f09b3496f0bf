// MovieHeader and TrackHeader: the MP4 header boxes read from the file itself,
// for the values the library does not keep as stored.
#pragma once

#include <cstdint>
#include <vector>

namespace Platform {
class ReadOnlyFile;
}

namespace Media {

// One entry of a composition offset table (ctts) as stored: both fields read
// as signed 32-bit numbers, as the library reads them.
struct CompositionEntry {
    int32_t count = 0;
    int32_t offset = 0;
};

// What one track's sample tables hold, as far as reading its samples straight
// from the file needs. The library reads these boxes wherever it meets them
// in the moov's containers and gives them to the track it began last; they
// are counted the same way, so a damaged file that holds two shows it.
struct SampleTables {
    uint32_t descriptionTables = 0;  // stsd boxes
    uint32_t descriptionCount = 0;   // entries of the last stsd
    uint32_t firstDescription = 0;   // type of its first entry
    uint32_t sizeTables = 0;         // stsz and stz2 boxes
    uint32_t sampleCount = 0;        // samples of the last size table
    uint32_t compositionTables = 0;  // ctts boxes
    // The last ctts's entries, and whether the box held every entry it counts.
    std::vector<CompositionEntry> composition;
    bool compositionWhole = false;
};

// What the movie and media header boxes (moov/mvhd, trak/tkhd, trak/mdia/mdhd)
// and the first entry of each edit list (trak/edts/elst) say, read from the
// file directly: the library substitutes 1 for a timescale
// of 0 and keeps the movie duration only rounded to microseconds.
struct TrackHeader {
    uint32_t trackId = 0;
    uint32_t timescale = 0;  // media timescale
    uint64_t duration = 0;   // media duration, in timescale ticks
    // The duration of a leading empty edit (the track starts that much later
    // than the movie), in movie timescale ticks; 0 without one.
    uint64_t emptyEdit = 0;
};

struct MovieHeader {
    bool found = false;
    uint32_t timescale = 0;
    uint64_t duration = 0;    // in timescale ticks
    bool fragmented = false;  // moov holds an mvex box: the samples follow in fragments
    std::vector<TrackHeader> tracks;
    // One per trak box met in the moov's containers, in the order met (the
    // order of the library's streams), and whether the walk read every
    // container whole (false: a box it could not read, or nesting too deep).
    std::vector<SampleTables> sampleTables;
    bool sampleTablesWhole = false;

    const TrackHeader* FindTrack(uint32_t trackId) const {
        for (const TrackHeader& track : tracks) {
            if (track.trackId == trackId)
                return &track;
        }
        return nullptr;
    }
};

// Reads the header boxes of `file` with positioned reads. Boxes that are missing,
// damaged or do not fit leave their fields at 0 (`found` false for the movie
// header).
MovieHeader ReadMovieHeader(const Platform::ReadOnlyFile& file);

}  // namespace Media
