// IndexedReader: one reader's cursor in an IndexedMovie. Reads the samples of
// its selected tracks straight from the file with positioned reads, no lock:
// a run of neighbouring samples in file order per read, the next ones of every
// selected track, into one buffer that their samples share.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "core/media/IndexedMovie.h"
#include "core/media/Mp4RunBytes.h"

namespace Media {

class IndexedReader : public MovieReader {
public:
    // `movie` outlives the reader.
    explicit IndexedReader(const IndexedMovie& movie) : movie(movie) {}
    ~IndexedReader() override;

    int32_t SelectTrack(uint32_t trackNumber) override;
    int32_t Seek(uint32_t trackNumber, uint64_t timeUs) override;
    bool IsEndOfTrack(uint32_t trackNumber) override;
    Sample* ReadSample(uint32_t trackNumber) override;
    bool PeekPayloadSizes(uint32_t trackNumber, uint64_t endUs,
                          std::vector<uint32_t>* sizes) override;
    void WillRead(uint64_t endUs) override;
    bool IsReadDirectly(uint32_t trackNumber) override;
    bool IsSelected(uint32_t trackNumber) override { return Find(trackNumber) != nullptr; }
    bool PeekStored(uint32_t trackNumber, uint64_t endUs,
                    std::vector<StoredSampleInfo>* samples) override;
    std::shared_ptr<const Platform::ReadOnlyFile> StoredFile() const override {
        return movie.SharedFile();
    }
    bool ReadStored() override {
        stored = true;
        return true;
    }

private:
    struct RunRelease {
        void operator()(RunBytes* run) const { run->Release(); }
    };
    using RunPtr = std::unique_ptr<RunBytes, RunRelease>;
    // A sample read from the file and not handed out yet.
    struct Piece {
        RunPtr run;  // holds the bytes
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
    };
    struct Track {
        const IndexedTrack* track = nullptr;
        uint32_t next = 0;          // the sample ReadSample returns next
        std::deque<Piece> queue;    // samples next, next + 1, ... read already
        SampleIndex::Cursor scan;   // the first sample not in the queue
        uint32_t gathered = 0;      // samples of the run being gathered, after scan
        SampleIndex::Cursor probe;  // the sample after those
        bool failed = false;        // a read or a conversion failed: the track ends
    };

    Track* Find(uint32_t trackNumber);
    // Reads the next run of samples into the queues, starting with `track`'s
    // next unqueued sample (or another track's a little before it in the
    // file). False when nothing could be read.
    bool ReadRun(Track& track);
    // The track whose next ungathered sample continues the run [start, end)
    // best (the nearest after `end` within the gap allowed), or null.
    Track* NextPiece(int64_t start, int64_t end, bool bridging);
    bool HasUngathered(const Track& track) const;
    uint32_t UngatheredSize(const Track& track) const;
    RunBytes* NewRun(size_t bytes);
    // Reads a run's bytes; once a read finds them not in the page cache, the
    // rest of the window (WillRead) is asked to be read ahead, a step ahead of
    // the reads.
    bool ReadRunBytes(int64_t start, uint8_t* bytes, size_t count);
    // Whether the samples of `track` are handed out as stored.
    bool ReadsStored(const IndexedTrack& track) const;
    std::unique_ptr<Sample> Convert(Track& track, Piece& piece);
    void Learn(const Track& track, uint32_t sample, uint32_t size);

    const IndexedMovie& movie;
    bool stored = false;               // every track as stored (ReadStored)
    std::map<uint32_t, Track> tracks;  // selected, by track number
    std::vector<Track*> runTracks;     // the run being gathered, one entry per sample
    // The end of the window WillRead was told of (0: none), whether a read
    // found its bytes not in the page cache, and how far read-ahead has been
    // asked for since.
    int64_t adviceEnd = 0;
    bool cold = false;
    int64_t advisedTo = 0;
};

}  // namespace Media
