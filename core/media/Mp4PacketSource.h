// PacketSource: the packets of the selected tracks of one opened MP4 file,
// read through one file context. Internal to core/media: includes libav headers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/media/Mp4DirectReading.h"
#include "core/media/Mp4MovieFile.h"
#include "core/media/Mp4RunBytes.h"

namespace Media {

// A packet of a sample read straight from the file holds one reference on its
// run (RunBytes) in `opaque`, and no buffer of the library's: a library buffer
// reference per packet would cost an aligned allocation and its free for
// every sample.
//
// Whether `packet` was read straight from the file: its bytes are a part of a
// run that no other packet's bytes overlap, so its reader may change them in
// place.
bool HasOwnBytes(const AVPacket& packet);
// Takes the packet's reference on its run (null when it has none): the
// caller then owns that reference, and the packet's bytes stay valid while it
// is held.
RunBytes* TakeRun(AVPacket& packet);
// Lets go of whatever holds the packet's bytes (its run reference, its library
// buffer) and resets the packet for another read.
void UnrefPacket(AVPacket& packet);

struct PacketFreer {
    void operator()(AVPacket* packet) const {
        UnrefPacket(*packet);
        av_packet_free(&packet);
    }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// The file context of one opened MP4 file and what the packet sources reading
// through it share. Every field, and every use of the context (reading,
// seeking, looking at its index, which a fragmented file extends while it is
// read), is guarded by `lock`: the owner of a PacketSource holds it around
// every call on the source and on the track readers above it.
struct SharedContext {
    explicit SharedContext(std::unique_ptr<MovieFile> file) : file(std::move(file)) {}

    std::mutex lock;
    std::unique_ptr<MovieFile> file;
    // The source whose read position the context stands at (0: none).
    uint64_t holder = 0;
    uint64_t lastSourceId = 0;
    // The context has been read or moved since it opened.
    bool moved = false;
    // The payload sizes of video samples learnt so far, by stream and then by
    // index entry (the size plus one; 0 when not known yet), for whichever
    // source reads the stream next.
    std::map<int, std::vector<uint32_t>> knownSizes;
    // The streams whose samples are read straight from the file, not through
    // the context (fixed when the file opens).
    DirectStreams direct;
    // Every audio and video sample lies whole inside the file (SamplesInsideFile).
    bool samplesInsideFile = true;
};

// Reads the samples of the selected tracks of one reader (one session) through
// the shared file context, in the library's order, which for an interleaved
// file is file order: the media is read once, front to back, whatever the
// number of tracks. Each track's packets wait in a queue of their own until
// its reader takes them, so a reader that lags holds the others' packets read
// meanwhile (about the file's interleaving distance when the tracks are read
// in step).
//
// A stream that can be read straight from the file (SharedContext::direct)
// is, with the times and flags the library's reader would give its packets:
// one read fetches a run of neighbouring samples in file order, the next ones
// of every such track, into one buffer that their packets share. Such tracks
// never move the file context, so they cost nothing when sources take turns,
// and a Position of one takes effect at once.
//
// The other tracks are positioned per track and lazily: Position records
// where a track is to go, and the next Next of any track moves the file context once for every
// track (to the earliest place any track needs, then reading forward and
// dropping the packets before each track's place). When another source has
// read through the context meanwhile, every track resumes after the packets
// it holds queued the same way.
//
// Every call, and the destructor, require the shared context's lock.
class PacketSource {
public:
    explicit PacketSource(SharedContext& shared);
    ~PacketSource();
    PacketSource(const PacketSource&) = delete;
    PacketSource& operator=(const PacketSource&) = delete;

    MovieFile& File() { return *shared.file; }
    AVFormatContext* Context() { return shared.file->Context(); }

    // Makes `stream` readable, positioned at its first sample.
    void Select(int stream);
    // The next packet of `stream`, in its index order; null at its end (also
    // after a read error or a sample that the file holds only in part).
    PacketPtr Next(int stream);
    bool SamplesInsideFile() const { return shared.samplesInsideFile; }
    // Whether `stream` is selected and read straight from the file.
    bool IsDirect(int stream) const {
        const auto found = tracks.find(stream);
        return found != tracks.end() && found->second.direct != nullptr;
    }
    // Makes the next Next of `stream` return its index entry `entry`; an
    // entry past the index puts the track at its end.
    void Position(int stream, int entry);
    // What is known of the payload sizes of `stream`'s samples (see
    // SharedContext::knownSizes).
    std::vector<uint32_t>& KnownSizes(int stream) { return shared.knownSizes[stream]; }
    // Takes back a packet that its reader is done with: its bytes are let go
    // (the packet may have handed them on) and the packet itself serves a
    // later read, saving an allocation and a free per sample.
    void Recycle(PacketPtr packet);

private:
    struct Track {
        std::deque<PacketPtr> queue;
        bool ended = false;
        int nextEntry = 0;     // index entry of the queue's front (the packet Next returns next)
        int wantEntry = -1;    // a Position not carried out yet
        bool seeking = false;  // dropping packets until the one after the queue comes
        const PresentationOffsets* direct = nullptr;  // read straight from the file
        int gathered = 0;                             // samples in the run being gathered (ReadRun)
    };

    // Makes the context this source's: only its tracks are read, and unless
    // the context is fresh, every track resumes where this source left it.
    void Claim();
    // Reads one packet into its track's queue; false at the end of the file.
    bool Pull();
    // The track whose queue takes `packet`, or null when it is dropped.
    Track* Keep(const AVPacket& packet);
    // An empty packet: a recycled one, or a new one (null when out of memory).
    PacketPtr Fresh();
    // One sample of a run read straight from the file, for the queue of `track`.
    struct RunPiece {
        int stream;
        Track* track;
        const AVIndexEntry* entry;
    };

    // Reads the next run of samples from the file into the queues of the
    // tracks read straight from it, for `track`, whose queue is empty: from
    // its next sample, or another such track's a little before it in the
    // file, on through the samples that are the next ones of some such track.
    // A run that starts before `track`'s sample may end before it too. False
    // when `track` has no next sample (its end, or a read error).
    bool ReadRun(int stream, Track& track);
    // The next entry of a track read straight from the file that is neither
    // queued nor gathered yet; null when none or not such a track.
    const AVIndexEntry* Unqueued(int stream, const Track& track) const;
    // The sample that continues a run gathered over [start, end): of the
    // direct tracks' next samples not queued or gathered yet, the first at or
    // after `end` that keeps the run within its bounds (and right at `end`
    // unless `bridging`); none (a null entry) when no sample does.
    RunPiece NextPiece(int64_t start, int64_t end, bool bridging);
    // A run of `bytes` bytes and the padding behind them, its block from the
    // source's store; a sample larger than a stored block gets one of its
    // own. Null when out of memory.
    RunBytes* NewRun(int64_t bytes);
    // Moves the file context for the tracks' pending positions.
    void Reposition();
    const AVIndexEntry* Entry(int stream, int index) const;

    SharedContext& shared;
    const uint64_t id;
    std::map<int, Track> tracks;         // selected, by stream index
    std::vector<PacketPtr> spare;        // empty packets for later reads
    std::shared_ptr<RunStore> runStore;  // blocks of runs read straight from the file
    std::vector<RunPiece> runPieces;     // the run being gathered
    bool repositionPending = false;
    int attempt = 0;  // repositionings of the current Position that landed late
};

}  // namespace Media
