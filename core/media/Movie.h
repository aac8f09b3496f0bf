// Movie and MovieReader: an opened MP4 file shared by every demuxer of it,
// and one reader's position in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/media/MediaInfo.h"
#include "core/media/Sample.h"
#include "core/platform/File.h"

namespace Media {

// The memory that the indexes of the files open at once may hold together;
// a file whose index alone needs more does not open.
constexpr uint64_t kIndexBudgetBytes = uint64_t(256) << 20;

// One reader's position in a movie: the tracks it has selected and where
// each stands. Each call is the QELIDemuxer operation of the same name for
// this reader. One reader is used by one thread at a time; readers of one
// movie may be used on different threads at once.
class MovieReader {
public:
    virtual ~MovieReader() = default;

    virtual int32_t SelectTrack(uint32_t trackNumber) = 0;
    virtual int32_t Seek(uint32_t trackNumber, uint64_t timeUs) = 0;
    virtual bool IsEndOfTrack(uint32_t trackNumber) = 0;
    virtual Sample* ReadSample(uint32_t trackNumber) = 0;
    virtual bool PeekPayloadSizes(uint32_t trackNumber, uint64_t endUs,
                                  std::vector<uint32_t>* sizes) = 0;
    // Asks the system to read ahead what the selected tracks read next, up
    // to the samples that start at `endUs`.
    virtual void WillRead(uint64_t /*endUs*/) {}
    // Whether the selected track is read by positioned reads of our own (not
    // through libavformat's packet reader).
    virtual bool IsReadDirectly(uint32_t trackNumber) = 0;
    // Whether `trackNumber` is selected (SelectTrack answers 0 also for a
    // kind it leaves out).
    virtual bool IsSelected(uint32_t trackNumber) = 0;
    // From now on every sample comes as the file stores it, with its times
    // in the track's ticks (Sample::stored). False, changing nothing, where
    // the reader cannot (the default).
    virtual bool ReadStored() { return false; }
    // The QELIDemuxer operation of the same name.
    virtual bool PeekStored(uint32_t /*trackNumber*/, uint64_t /*endUs*/,
                            std::vector<StoredSampleInfo>* /*samples*/) {
        return false;
    }
    // The QELIDemuxer operation of the same name.
    virtual std::shared_ptr<const Platform::ReadOnlyFile> StoredFile() const { return nullptr; }
};

// An opened movie: its facts and its index, immutable once built, shared by
// every demuxer of the file (all of them, on any thread), with a reader of
// its own each.
class Movie {
public:
    virtual ~Movie() = default;

    const Platform::FileIdentity& Identity() const { return identity; }
    // The media information; path and location are each demuxer's own.
    const MediaInfo& Info() const { return info; }
    // The memory the index holds.
    virtual uint64_t IndexBytes() const = 0;
    // A reader with no track selected; the movie outlives it. Null when out
    // of memory.
    virtual std::unique_ptr<MovieReader> NewReader() = 0;

protected:
    Platform::FileIdentity identity;
    MediaInfo info;
};

// The movie of the file at `path`: the one open already when another demuxer
// holds the same file (the same file on disk, unchanged since, whatever the
// path), else opened now. Null on failure, with QELIDemuxer's result code in
// `result`: -1 when the file does not open as a movie, -2 when the system
// lacked descriptors or memory.
std::shared_ptr<Movie> OpenMovie(const std::string& path, int32_t* result);
// The number of distinct movies held open now.
size_t OpenMovieCount();
// Whether files opened from now on are indexed by our own box reader where
// they are ordinary files (the default), or all read through libavformat;
// both give the same samples. For tests and benchmarks, which compare them.
void SetOwnIndex(bool enabled);

}  // namespace Media
