// QELMP4Demuxer: the MP4 implementation of QELIDemuxer, a thin composition of
// the movie of its file (shared) and a reader of its own. Free of libav
// headers; the pieces underneath are declared in the headers beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/media/QELIDemuxer.h"

namespace Media {
class Movie;
class MovieReader;
}  // namespace Media

// Demuxer for MP4 files (ISO base media file format). Lists the file's tracks,
// reads AAC audio tracks ("mp4a" sample entries carrying AAC) as ADTS frames
// and H.264 video tracks ("avc1") as Annex-B access units with the parameter
// sets in front of every IDR picture and every sync sample. Other tracks are
// left out.
//
// Track numbers are the 1-based positions of the tracks in the file. Times are
// the sample tables' own decode times (edit lists are not applied, so a
// track's first sample has dts 0), converted to microseconds.
//
// Reading: an ordinary file (its samples described by the moov's tables) is
// indexed by our own box reader, compactly, and its samples are read with
// positioned reads, a run of neighbouring samples of the selected tracks per
// read. A fragmented file, or one whose tables are out of the ordinary, is
// read through libavformat's packet reader; both give the same samples.
//
// Sharing: demuxers that open the same file (the same file on disk, unchanged
// since, whatever the path that names it) share one movie (the facts and the
// index, immutable), which lives as long as one of them does; each keeps its
// own read position. A file changed or replaced on disk is opened anew.
//
// Only local files are opened. Never throws; failures are -1 or null. One
// demuxer is used by one thread at a time; demuxers of one file may be used
// on several threads at once.
class QELMP4Demuxer : public QELIDemuxer {
public:
    QELMP4Demuxer();
    ~QELMP4Demuxer() override;
    QELMP4Demuxer(const QELMP4Demuxer&) = delete;
    QELMP4Demuxer& operator=(const QELMP4Demuxer&) = delete;

    void SetPath(std::string path) override;
    int32_t Open() override;
    MediaInfo GetMediaInfo() override;
    int32_t SelectTrack(uint32_t trackNumber) override;
    int32_t Seek(uint32_t trackNumber, uint64_t timeUs) override;
    bool ReservedQuery() override;
    bool IsEndOfTrack(uint32_t trackNumber) override;
    Sample* ReadSample(uint32_t trackNumber) override;
    bool PeekPayloadSizes(uint32_t trackNumber, uint64_t endUs,
                          std::vector<uint32_t>* sizes) override;
    std::unique_ptr<QELIDemuxer> NewReader() override;
    void WillRead(uint64_t endUs) override;
    bool ReadStored() override;
    bool PeekStored(uint32_t trackNumber, uint64_t endUs,
                    std::vector<StoredSampleInfo>* samples) override;
    std::shared_ptr<const Platform::ReadOnlyFile> StoredFile() const override;
    std::unique_ptr<QELIDemuxer> NewTrackReader(uint32_t trackNumber) override;
    MovieId GetMovieId() const override;
    const Platform::FileIdentity* Identity() const override;
    uint64_t IndexBytes() const override;

    // The number of distinct files that demuxers hold open now (for tests and
    // diagnostics).
    static size_t OpenFileCount();
    // Whether files opened from now on are indexed by our own box reader
    // where they can be (the default), or all read through libavformat; both
    // give the same samples. For tests and benchmarks.
    static void SetDirectReading(bool enabled);
    // Whether the selected track `trackNumber` is read by our own positioned
    // reads (for tests and diagnostics).
    bool IsReadDirectly(uint32_t trackNumber);

private:
    // A demuxer of the same movie with a reader of its own, nothing selected;
    // null without a movie or memory.
    std::unique_ptr<QELMP4Demuxer> Sibling() const;

    std::string path;
    std::shared_ptr<Media::Movie> movie;         // null until Open succeeds
    std::unique_ptr<Media::MovieReader> reader;  // null until Open succeeds
    std::vector<uint32_t> selected;              // the tracks SelectTrack selected, in order
    bool stored = false;                         // ReadStored took effect
};
