// MovieBoxes: the moov box of an MP4 file read into memory once and described
// box by box: the movie header, and for each track its header, media header,
// handler, first edit, sample descriptions and sample tables. The sample
// index and the media information are built from it; the bytes go once the
// index is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/media/Mp4Box.h"
#include "core/media/Mp4SampleIndex.h"

namespace Platform {
class ReadOnlyFile;
}

namespace Media {

struct TrackBoxes {
    uint32_t trackId = 0;    // tkhd
    uint32_t timescale = 0;  // mdhd: media timescale
    uint64_t duration = 0;   // mdhd: media duration, in timescale ticks
    uint16_t language = 0;   // mdhd: the packed language field (15 bits)
    bool hasMediaHeader = false;
    uint32_t handler = 0;  // hdlr: the handler type (vide, soun, ...)
    // The duration of a leading empty edit (elst: the first entry of the
    // first edit list, when its media time is -1), in movie timescale ticks;
    // 0 without one.
    uint64_t emptyEdit = 0;
    // The durations of the edits of the first edit list that present media
    // (elst entries whose media time is not -1), added up, in movie
    // timescale ticks: how long the track is presented. 0 without one.
    uint64_t editDuration = 0;
    Box descriptions;  // stsd; a null payload when absent
    SampleTableBoxes tables;
    // The track's boxes lie where the format puts them, each once: trak
    // holds one tkhd and one mdia, mdia one mdhd, one hdlr and one minf,
    // minf one stbl, stbl one stsd.
    bool plain = true;
};

// Bytes straight from the system (Platform::AllocatePages): a moov of a long
// film is megabytes that are given back once its index is built, which the
// allocator, tuned to keep large blocks for segments, would keep.
class MovieBytes {
public:
    MovieBytes() = default;
    ~MovieBytes();
    MovieBytes(MovieBytes&& other) noexcept;
    MovieBytes& operator=(MovieBytes&& other) noexcept;
    MovieBytes(const MovieBytes&) = delete;
    MovieBytes& operator=(const MovieBytes&) = delete;

    // False when the system has no memory for `size` bytes.
    bool Allocate(size_t size);
    uint8_t* Data() const { return data; }

private:
    void Free();

    uint8_t* data = nullptr;
    size_t size = 0;
};

struct MovieBoxes {
    bool found = false;           // a moov box, read whole
    uint32_t timescale = 0;       // mvhd
    uint64_t duration = 0;        // mvhd, in timescale ticks
    bool hasMovieHeader = false;  // an mvhd box, read
    bool fragmented = false;      // the moov holds an mvex box: samples follow in fragments
    // Every box of the moov was read to its end, and the movie header is there.
    bool plain = true;
    std::vector<TrackBoxes> tracks;  // in the order of the trak boxes
    MovieBytes bytes;                // the moov's payload, which the boxes above show
};

// Why ReadMovieBoxes read no moov.
enum class MovieBoxError {
    None,
    NotFound,    // no moov among the top-level boxes, or one cut short by the file's end
    TooLarge,    // a moov larger than the bytes allowed
    Unreadable,  // a read error, or no memory for it
};

// Reads the first moov box among the top-level boxes of `file` into memory
// and describes it. False when there is none, it does not lie whole in the
// file, or it is larger than `maxBytes`; `error` (when not null) says which.
bool ReadMovieBoxes(const Platform::ReadOnlyFile& file, size_t maxBytes, MovieBoxes* movie,
                    MovieBoxError* error = nullptr);

// Describes a moov payload held in memory (the boxes point into `payload`).
void DescribeMovie(const uint8_t* payload, size_t size, MovieBoxes* movie);

}  // namespace Media
