// PacketSource: the packets of the selected tracks of one MP4 file that
// libavformat reads (fragmented or otherwise out of the ordinary), through the
// file context its readers share. Internal to core/media: includes libav headers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/media/Mp4MovieFile.h"
#include "core/platform/Mutex.h"

namespace Media {

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// The file context of one opened MP4 file and what the packet sources reading
// through it share. Every field, and every use of the context (reading,
// seeking, looking at its index, which a fragmented file extends while it is
// read), is guarded by `lock`: the owner of a PacketSource holds it around
// every call on the source and on the track readers above it.
//
// Thread: any, with `lock` held.
struct SharedContext {
    SharedContext(std::unique_ptr<MovieFile> file, bool samplesInsideFile)
        : file(std::move(file)), samplesInsideFile(samplesInsideFile) {}

    Platform::Mutex lock;
    const std::unique_ptr<MovieFile> file PT_GUARDED_BY(lock);
    // The source whose read position the context stands at (0: none).
    uint64_t holder GUARDED_BY(lock) = 0;
    uint64_t lastSourceId GUARDED_BY(lock) = 0;
    // The context has been read or moved since it opened.
    bool moved GUARDED_BY(lock) = false;
    // The payload sizes of video samples learnt so far, by stream and then by
    // index entry (the size plus one; 0 when not known yet), for whichever
    // source reads the stream next.
    std::map<int, std::vector<uint32_t>> knownSizes GUARDED_BY(lock);
    // Every audio and video sample lies whole inside the file (SamplesInsideFile).
    const bool samplesInsideFile;
};

// Reads the samples of the selected tracks of one reader through the shared
// file context, in libavformat's order, which for an interleaved file is file
// order: the media is read once, front to back, whatever the number of
// tracks. Each track's packets wait in a queue of their own until its reader
// takes them, so a reader that lags holds the others' packets read meanwhile.
//
// Tracks are positioned per track and lazily: Position records where a track
// is to go, and the next Next of any track moves the file context once for
// every track (to the earliest place any track needs, then reading forward and
// dropping the packets before each track's place). When another source has
// read through the context meanwhile, every track resumes after the packets
// it holds queued the same way.
//
// Every call, and the destructor, require the shared context's lock.
//
// Thread: any, with the shared context's lock held.
class PacketSource {
public:
    explicit PacketSource(SharedContext& shared) REQUIRES(shared.lock);
    ~PacketSource() REQUIRES(shared.lock);
    PacketSource(const PacketSource&) = delete;
    PacketSource& operator=(const PacketSource&) = delete;

    // The lock of the shared context, for the readers above the source.
    Platform::Mutex& ContextLock() const RETURN_CAPABILITY(shared.lock) { return shared.lock; }

    MovieFile& File() REQUIRES(shared.lock) { return *shared.file; }
    AVFormatContext* Context() REQUIRES(shared.lock) { return shared.file->Context(); }

    // Makes `stream` readable, positioned at its first sample.
    void Select(int stream) REQUIRES(shared.lock);
    // The next packet of `stream`, in its index order; null at its end (also
    // after a read error or a sample that the file holds only in part).
    PacketPtr Next(int stream) REQUIRES(shared.lock);
    bool SamplesInsideFile() const { return shared.samplesInsideFile; }
    // Makes the next Next of `stream` return its index entry `entry`; an
    // entry past the index puts the track at its end.
    void Position(int stream, int entry) REQUIRES(shared.lock);
    // What is known of the payload sizes of `stream`'s samples (see
    // SharedContext::knownSizes).
    std::vector<uint32_t>& KnownSizes(int stream) REQUIRES(shared.lock) {
        return shared.knownSizes[stream];
    }
    // Takes back a packet that its reader is done with: its bytes are let go
    // (the packet may have handed them on) and the packet itself serves a
    // later read, saving an allocation and a free per sample.
    void Recycle(PacketPtr packet) REQUIRES(shared.lock);

private:
    struct Track {
        std::deque<PacketPtr> queue;
        bool ended = false;
        int nextEntry = 0;     // index entry of the queue's front (the packet Next returns next)
        int wantEntry = -1;    // a Position not carried out yet
        bool seeking = false;  // dropping packets until the one after the queue comes
    };

    // Makes the context this source's: only its tracks are read, and unless
    // nobody has read or moved the context since it opened, every track
    // resumes where this source left it.
    void TakeContext() REQUIRES(shared.lock);
    // Reads one packet into its track's queue; false at the end of the file.
    bool Pull() REQUIRES(shared.lock);
    // The track whose queue takes `packet`, or null when it is dropped (a
    // packet that is not the one a seeking track waits for may end that
    // track or ask for another repositioning).
    Track* WantingTrack(const AVPacket& packet) REQUIRES(shared.lock);
    // An empty packet: a recycled one, or a new one (null when out of memory).
    PacketPtr EmptyPacket() REQUIRES(shared.lock);
    // Moves the file context for the tracks' pending positions.
    void Reposition() REQUIRES(shared.lock);
    const AVIndexEntry* Entry(int stream, int index) const REQUIRES(shared.lock);

    SharedContext& shared;
    const uint64_t id;
    std::map<int, Track> tracks;   // selected, by stream index
    std::vector<PacketPtr> spare;  // empty packets for later reads
    bool repositionPending = false;
    int attempt = 0;  // repositionings of the current Position that landed late
};

}  // namespace Media
