// PacketSource: the packets of the selected tracks of one MP4 file that
// libavformat reads (fragmented or otherwise out of the ordinary), through the
// file context its readers share. Internal to core/media: includes libav headers.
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

#include "core/media/Mp4MovieFile.h"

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
    // Every audio and video sample lies whole inside the file (SamplesInsideFile).
    bool samplesInsideFile = true;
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
    };

    // Makes the context this source's: only its tracks are read, and unless
    // nobody has read or moved the context since it opened, every track
    // resumes where this source left it.
    void TakeContext();
    // Reads one packet into its track's queue; false at the end of the file.
    bool Pull();
    // The track whose queue takes `packet`, or null when it is dropped (a
    // packet that is not the one a seeking track waits for may end that
    // track or ask for another repositioning).
    Track* WantingTrack(const AVPacket& packet);
    // An empty packet: a recycled one, or a new one (null when out of memory).
    PacketPtr EmptyPacket();
    // Moves the file context for the tracks' pending positions.
    void Reposition();
    const AVIndexEntry* Entry(int stream, int index) const;

    SharedContext& shared;
    const uint64_t id;
    std::map<int, Track> tracks;   // selected, by stream index
    std::vector<PacketPtr> spare;  // empty packets for later reads
    bool repositionPending = false;
    int attempt = 0;  // repositionings of the current Position that landed late
};

}  // namespace Media
