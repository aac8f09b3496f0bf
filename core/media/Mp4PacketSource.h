// PacketSource: the packets of the selected tracks of one opened MP4 file,
// read through one file context. Internal to core/media: includes libav headers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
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

// Reads the samples of every selected track through one file context, in the
// library's order, which for an interleaved file is file order: the media is
// read once, front to back, whatever the number of tracks. Each track's
// packets wait in a queue of their own until its reader takes them, so a
// reader that lags holds the others' packets read meanwhile (about the
// file's interleaving distance when the tracks are read in step).
//
// Positioning is per track and lazy: Position records where a track is to
// go, and the next Next of any track moves the file context once for every
// track (to the earliest place any track needs, then reading forward and
// dropping the packets before each track's place).
//
// Not thread-safe; owned by one demuxer.
class PacketSource {
public:
    // Takes the opened file; every track is discarded until Select.
    explicit PacketSource(std::unique_ptr<MovieFile> file);

    MovieFile& File() { return *file; }
    AVFormatContext* Context() { return file->Context(); }

    // Makes `stream` readable, positioned at its first sample.
    void Select(int stream);
    // The next packet of `stream`, in its index order; null at its end (also
    // after a read error or a sample that the file holds only in part).
    PacketPtr Next(int stream);
    // Makes the next Next of `stream` return its index entry `entry`; an
    // entry past the index puts the track at its end.
    void Position(int stream, int entry);
    // Takes back a packet that its reader is done with: its bytes are let go
    // (the packet may have handed them on) and the packet itself serves a
    // later read, saving an allocation and a free per sample.
    void Recycle(PacketPtr packet);

private:
    struct Track {
        std::deque<PacketPtr> queue;
        bool ended = false;
        int nextEntry = 0;     // index entry of the packet Next returns next
        int wantEntry = -1;    // a Position not carried out yet
        bool seeking = false;  // dropping packets until nextEntry's comes
    };

    // Reads one packet into its track's queue; false at the end of the file.
    bool Pull();
    // The track whose queue takes `packet`, or null when it is dropped.
    Track* Keep(const AVPacket& packet);
    // An empty packet: a recycled one, or a new one (null when out of memory).
    PacketPtr Fresh();
    // Moves the file context for the tracks' pending positions.
    void Reposition();
    const AVIndexEntry* Entry(int stream, int index) const;

    std::unique_ptr<MovieFile> file;
    std::map<int, Track> tracks;   // selected, by stream index
    std::vector<PacketPtr> spare;  // empty packets for later reads
    bool repositionPending = false;
    int attempt = 0;       // repositionings of the current Position that landed late
    bool readAny = false;  // the file context has read past its first sample
};

}  // namespace Media
