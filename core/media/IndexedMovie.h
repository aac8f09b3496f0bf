// IndexedMovie: an ordinary MP4 file (its samples described by the moov's
// sample tables) indexed by our own box reader, read by positioned reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/media/AacConfig.h"
#include "core/media/AvcConfig.h"
#include "core/media/Movie.h"
#include "core/media/Mp4SampleIndex.h"
#include "core/media/Mp4TrackTypes.h"

namespace Media {

struct MovieBoxes;
struct TrackFormat;

// One track of the movie, and how its samples are read and timed.
struct IndexedTrack {
    TrackKind kind = TrackKind::Other;
    // SelectTrack's answer for it: 0 (readable, or of a kind left out) or -1
    // (an mp4a entry that is not AAC, or a broken decoder configuration).
    int32_t selectResult = 0;
    uint32_t timescale = 0;  // 0 when timeless
    uint64_t startDelayUs = 0;
    uint64_t ptsDelayUs = 0;    // added to presentation times
    uint64_t ptsAdvanceUs = 0;  // taken from presentation times
    AdtsConfig adts;
    AvcConfig avc;
    // Carried tracks: how a fragmented MP4 declares them; and, for samples
    // read as stored, the start delay and the presentation shift above in
    // the track's ticks.
    std::shared_ptr<TrackFormat> format;
    int64_t startDelayTicks = 0;
    int64_t ptsShiftTicks = 0;
    std::unique_ptr<SampleIndex> index;  // readable tracks only
    // Video: the payload size of each sample once some reader has predicted
    // or read it, as its difference from the stored size (see KnownSize). A
    // cache of what the samples' bytes determine, filled by whichever reader
    // gets there first.
    struct FreeSizes {
        void operator()(std::atomic<int16_t>* sizes) const { std::free(sizes); }
    };
    std::unique_ptr<std::atomic<int16_t>[], FreeSizes> knownSizes;

    // The payload size of `sample` as some reader predicted or read it; false when
    // not known yet.
    bool KnownSize(uint32_t sample, uint32_t* size) const;
    void LearnSize(uint32_t sample, uint32_t size) const;

    bool Readable() const { return index != nullptr; }
    uint64_t DtsMicros(uint32_t sample) const;
    uint64_t PtsMicros(uint32_t sample) const;
    // The first sample a seek to `timeUs` lands on (index->Count() when none).
    uint32_t SeekTarget(uint64_t timeUs) const;
};

class IndexedMovie : public Movie {
public:
    enum class Outcome {
        Built,
        Declined,     // not an ordinary file: libavformat reads it
        TooLarge,     // its index alone exceeds the budget: it does not open
        NoResources,  // out of memory
    };

    // Indexes the file `file` opened; takes it on success only (the caller
    // keeps it otherwise, to try libavformat). `why` tells a refusal.
    static std::unique_ptr<IndexedMovie> Build(std::unique_ptr<Platform::ReadOnlyFile>& file,
                                               Outcome* outcome, std::string* why);

    const Platform::ReadOnlyFile& File() const { return *file; }
    // The file, for holders that may outlive the movie.
    const std::shared_ptr<const Platform::ReadOnlyFile>& SharedFile() const { return file; }
    // The track of `trackNumber` (1-based), or null.
    const IndexedTrack* Track(uint32_t trackNumber) const;
    uint32_t TrackCount() const { return uint32_t(tracks.size()); }

    uint64_t IndexBytes() const override { return indexBytes; }
    std::unique_ptr<MovieReader> NewReader() override;

private:
    IndexedMovie() = default;
    bool Describe(const MovieBoxes& boxes, std::string* why);
    void TimeTracks(const MovieBoxes& boxes);

    std::shared_ptr<const Platform::ReadOnlyFile> file;
    std::vector<IndexedTrack> tracks;  // by track number - 1
    uint64_t indexBytes = 0;
};

}  // namespace Media
