#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/media/MediaInfo.h"
#include "core/media/MovieId.h"
#include "core/media/Sample.h"
#include "core/platform/File.h"

// Result codes shared by the demuxer and the muxer.
constexpr int32_t kDemuxOk = 0;
constexpr int32_t kDemuxFailure = -1;
constexpr int32_t kDemuxEndOfData = -7;
// The system lacked descriptors or memory: the file itself may be sound, and
// the same call may succeed once resources free up. Not a verdict on the file.
constexpr int32_t kDemuxNoResources = -2;

// Source of media samples. Tracks are addressed by their 1-based track number.
// Calling order: SetPath, Open, then SelectTrack for each track to read, then
// any sequence of Seek, IsEndOfTrack and ReadSample. Not thread-safe:
// the owner serialises calls.
class QELIDemuxer {
public:
    virtual ~QELIDemuxer() = default;

    virtual void SetPath(std::string path) = 0;
    // 0 on success, -1 when the file does not open as a movie (missing,
    // unreadable, not MP4, or an index that claims more than the file holds),
    // -2 when the system lacked descriptors or memory to open it.
    virtual int32_t Open() = 0;
    virtual MediaInfo GetMediaInfo() = 0;
    // 0, -1, or -2 (no descriptors or memory left, as for Open). 0 for a
    // track kind that cannot be read, without selecting it.
    virtual int32_t SelectTrack(uint32_t trackNumber) = 0;
    // Positions one selected track at the first sample whose decode time is at
    // or after timeUs: 0, -7 (past the end; the track is then at its end) or -1.
    virtual int32_t Seek(uint32_t trackNumber, uint64_t timeUs) = 0;
    virtual bool ReservedQuery() = 0;
    // A track that is not selected is at its end.
    virtual bool IsEndOfTrack(uint32_t trackNumber) = 0;
    // The track's next sample, owned by the caller, or null at the end or on error.
    virtual Sample* ReadSample(uint32_t trackNumber) = 0;
    // Appends to `sizes` the payload size of each sample that ReadSample will
    // return next for the track, in order, up to the first whose decode time
    // is at or after endUs (or the track's end), without reading the samples.
    // False when the sizes cannot be known without reading the samples; the
    // default cannot.
    virtual bool PeekPayloadSizes(uint32_t /*trackNumber*/, uint64_t /*endUs*/,
                                  std::vector<uint32_t>* /*sizes*/) {
        return false;
    }
    // A demuxer of the same open file with the same tracks selected, each at
    // its start, for another reader: it shares what this one shares (see
    // GetMovieId) and keeps a read position of its own. Null when there is no
    // open file or memory is short; the default cannot make one.
    virtual std::unique_ptr<QELIDemuxer> NewReader() { return nullptr; }
    // Asks the system to read ahead what the selected tracks read next, up to
    // the samples that start at `endUs` (a hint; the default does nothing).
    virtual void WillRead(uint64_t /*endUs*/) {}
    // From now on ReadSample hands every sample out as the file stores it (no
    // start codes, no ADTS header) with its times in the track's ticks
    // (Sample::stored), and PeekPayloadSizes gives the stored sizes. False,
    // changing nothing, where the demuxer cannot (the default).
    virtual bool ReadStored() { return false; }
    // Appends what the index tells of each sample that ReadSample will hand
    // out next as stored for the track, in order, up to the first whose
    // decode time is at or after endUs (or the track's end), without reading
    // them. False where the demuxer cannot (the default).
    virtual bool PeekStored(uint32_t /*trackNumber*/, uint64_t /*endUs*/,
                            std::vector<StoredSampleInfo>* /*samples*/) {
        return false;
    }
    // The open file that the offsets PeekStored gives refer to (it holds the
    // stored samples' bytes as ReadSample hands them out), kept open by its
    // holders; null where PeekStored gives none (the default).
    virtual std::shared_ptr<const Platform::ReadOnlyFile> StoredFile() const { return nullptr; }
    // As NewReader, but with only `trackNumber` selected (which this demuxer
    // must have selected), reading as stored when this one does.
    virtual std::unique_ptr<QELIDemuxer> NewTrackReader(uint32_t /*trackNumber*/) {
        return nullptr;
    }
    // The movie (the open file's facts and index) this demuxer reads from:
    // demuxers that share one give the same id; empty when no file is open.
    // The default names the demuxer itself.
    virtual MovieId GetMovieId() const { return MovieId(this); }
    // The identity of the open file (see Platform::FileIdentity), or null
    // when no file is open. The default names none.
    virtual const Platform::FileIdentity* Identity() const { return nullptr; }
    // The memory the open file's index holds, shared by every demuxer of the
    // file (0 when no file is open, or when the demuxer cannot tell).
    virtual uint64_t IndexBytes() const { return 0; }
};
