// TrackReader: reads the samples of one track of a file that libavformat
// reads (LibraryMovie), as ADTS frames (AAC) or Annex-B access units (H.264),
// and seeks it by libavformat's index; and how libavformat's streams map to
// the kinds of track. Internal to core/media: includes libav headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/media/AacConfig.h"
#include "core/media/AvcConfig.h"
#include "core/media/Mp4MovieFile.h"
#include "core/media/Mp4PacketSource.h"
#include "core/media/Mp4TrackTypes.h"
#include "core/media/PayloadSizes.h"
#include "core/media/QELIDemuxer.h"
#include "core/media/Sample.h"

namespace Media {

// The kind of `stream`, from its codec and sample entry type.
TrackKind Classify(const AVStream& stream);

// The media timescale (ticks per second) of a stream, or 0 when its time base
// is not a whole fraction of a second.
uint32_t TimescaleOf(const AVStream& stream);

// One selected track, read from the packet source that the demuxer's tracks
// share. Holds at most one packet ahead: that look-ahead answers IsEnd.
//
// Thread: any, with the lock of the source's shared context held. The caller
// holds it under a name of its own, which the analysis cannot match with the
// source's: the public calls state it (AssertHeld), the private ones require it.
class TrackReader {
public:
    // Selects the track in `source`, which must outlive the reader. Null when
    // the track is not of `kind` or its decoder configuration is missing or
    // broken.
    static std::unique_ptr<TrackReader> Create(PacketSource& source, int streamIndex,
                                               TrackKind kind, const TrackTiming& timing);

    // The results of QELIDemuxer's IsEndOfTrack, ReadSample and Seek for this track.
    bool IsEnd();
    Sample* Read();
    int32_t Seek(uint64_t timeUs);
    // QELIDemuxer's PeekPayloadSizes for this track.
    bool PeekPayloadSizes(uint64_t endUs, std::vector<uint32_t>* sizes);

private:
    TrackReader() = default;

    bool Configure();
    void Prime() REQUIRES(source->ContextLock());
    void Fetch() REQUIRES(source->ContextLock());
    void Drop() REQUIRES(source->ContextLock());
    int64_t EntryTime(int index) const;
    std::unique_ptr<Sample> MakeSample(AVPacket& packet) const;
    uint64_t DtsMicros(int64_t dts) const;
    // Scratch room of the size look-ups of one PeekPayloadSizes: the units of
    // the sample at hand, and the bytes read for several samples' headers.
    struct HeaderReads {
        explicit HeaderReads(const Platform::ReadOnlyFile& file) : reader(file) {}
        HeaderReader reader;
        std::vector<NalUnitHeader> units;
    };
    // The payload size MakeSample gives index entry `entry`; false when it
    // would give none (the sample is unreadable: the track ends there).
    bool PayloadSizeOf(const AVIndexEntry& entry, HeaderReads& reads, uint32_t* size) const
        REQUIRES(source->ContextLock());
    // Reads into `reads.span`, when that spares reads, the bytes from index
    // entry `index` on that hold the first headers of it and of the entries
    // after it that lie close behind, before `endUs`.
    void ReadSpan(int index, uint64_t endUs, HeaderReads& reads) const
        REQUIRES(source->ContextLock());
    // What PayloadSizeOf predicted, or Read found, for index entry `index`:
    // the size plus one, 0 when not known yet.
    uint32_t KnownSize(int index) const REQUIRES(source->ContextLock());
    void LearnSize(int index, uint32_t size) REQUIRES(source->ContextLock());

    PacketSource* source = nullptr;  // not owned
    AVStream* stream = nullptr;
    int streamIndex = 0;
    TrackKind kind = TrackKind::Other;
    uint32_t timescale = 0;
    int64_t firstDts = 0;       // decode time of the first index entry
    uint64_t startDelayUs = 0;  // added to decode and presentation times
    uint64_t ptsDelayUs = 0;    // added to presentation times
    uint64_t ptsAdvanceUs = 0;  // taken from presentation times (libavformat's shift)
    AdtsConfig adts;
    AvcConfig avc;
    PacketPtr pending;  // the next sample, when havePending
    // Index entry of the next sample that Read hands out (pending's, once
    // primed); -1 when not known (libavformat positioned the track itself).
    int nextIndex = 0;
    bool havePending = false;
    bool primed = false;  // pending has been fetched for the current position
    bool endOfTrack = false;
    // The payload sizes of video samples learnt so far are kept by the source
    // for every reader of the file (see KnownSize): computing a segment's
    // Content-Length again reads no NAL headers.
};

}  // namespace Media
