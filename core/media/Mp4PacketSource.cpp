// PacketSource: the shared file context read for one reader's selected tracks,
// with a packet queue per track and lazy, joint repositioning.
#include "core/media/Mp4PacketSource.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace Media {
namespace {

// A time before any sample, with room for libavformat's own offsets.
constexpr int64_t kBeforeAnySample = INT64_MIN / 4;
// How far before the earliest wanted sample the second attempt asks for, in
// seconds, when the first landed after a wanted sample (equal timestamps).
constexpr int64_t kRetryLeadSeconds = 10;

}  // namespace

PacketSource::PacketSource(SharedContext& shared) : shared(shared), id(++shared.lastSourceId) {}

PacketSource::~PacketSource() {
    if (shared.holder == id)
        shared.holder = 0;
}

const AVIndexEntry* PacketSource::Entry(int stream, int index) const {
    AVStream* avStream = shared.file->Context()->streams[stream];
    if (index < 0 || index >= avformat_index_get_entries_count(avStream))
        return nullptr;
    return avformat_index_get_entry(avStream, index);
}

void PacketSource::TakeContext() {
    if (shared.holder == id)
        return;
    const bool untouched = shared.holder == 0 && !shared.moved;
    shared.holder = id;
    bool anyTrackRead = false;
    for (unsigned i = 0; i < Context()->nb_streams; ++i) {
        const bool read = tracks.count(int(i)) != 0;
        Context()->streams[i]->discard = read ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        anyTrackRead |= read;
    }
    if (!untouched && anyTrackRead) {
        // Another source has moved the context: back to where this one stands.
        repositionPending = true;
        attempt = 0;
    }
}

void PacketSource::Select(int stream) {
    if (stream < 0 || unsigned(stream) >= Context()->nb_streams || tracks.count(stream) != 0)
        return;
    TakeContext();
    Context()->streams[stream]->discard = AVDISCARD_DEFAULT;
    tracks[stream];
    if (shared.moved)
        Position(stream, 0);  // the file context has moved on since it opened
}

void PacketSource::Position(int stream, int entry) {
    auto found = tracks.find(stream);
    if (found == tracks.end())
        return;
    Track& track = found->second;
    track.wantEntry = entry;
    repositionPending = true;
    attempt = 0;
}

PacketPtr PacketSource::Next(int stream) {
    auto found = tracks.find(stream);
    if (found == tracks.end())
        return nullptr;
    Track& track = found->second;
    TakeContext();
    if (repositionPending)
        Reposition();
    while (track.queue.empty() && !track.ended) {
        if (!Pull())
            break;
        if (repositionPending)
            Reposition();  // a track landed after its place: again, earlier
    }
    if (track.queue.empty())
        return nullptr;
    PacketPtr packet = std::move(track.queue.front());
    track.queue.pop_front();
    ++track.nextEntry;
    return packet;
}

PacketPtr PacketSource::EmptyPacket() {
    if (spare.empty())
        return PacketPtr(av_packet_alloc());
    PacketPtr packet = std::move(spare.back());
    spare.pop_back();
    return packet;
}

void PacketSource::Recycle(PacketPtr packet) {
    // Readers give back one packet per packet they take, but a run queues a
    // packet for each of its samples at once (a few dozen): keeping that many
    // spares spares an allocation per sample, at about 100 bytes each.
    constexpr size_t kSpareLimit = 64;
    if (!packet)
        return;
    av_packet_unref(packet.get());
    if (spare.size() < kSpareLimit)
        spare.push_back(std::move(packet));
}

bool PacketSource::Pull() {
    PacketPtr packet = EmptyPacket();
    shared.moved = true;
    if (!packet || av_read_frame(Context(), packet.get()) < 0) {
        for (auto& entry : tracks)
            entry.second.ended = true;
        return false;
    }
    Track* track = WantingTrack(*packet);
    if (track != nullptr)
        track->queue.push_back(std::move(packet));
    else
        Recycle(std::move(packet));
    return true;
}

PacketSource::Track* PacketSource::WantingTrack(const AVPacket& packet) {
    auto found = tracks.find(packet.stream_index);
    if (found == tracks.end() || found->second.ended)
        return nullptr;
    Track& track = found->second;
    // A sample that the file holds only in part ends its track: it is never
    // handed out.
    if (packet.flags & AV_PKT_FLAG_CORRUPT) {
        track.ended = true;
        track.seeking = false;
        return nullptr;
    }
    if (track.seeking) {
        const AVIndexEntry* want =
            Entry(packet.stream_index, track.nextEntry + int(track.queue.size()));
        if (want == nullptr) {
            track.ended = true;
            track.seeking = false;
            return nullptr;
        }
        if (packet.pos != want->pos || packet.dts != want->timestamp) {
            const bool passed = packet.dts > want->timestamp ||
                                (packet.dts == want->timestamp && packet.pos > want->pos);
            if (passed && attempt >= 2) {
                // Even reading from the start did not bring it: the index
                // and the packets disagree, so the track ends here.
                track.ended = true;
                track.seeking = false;
            } else if (passed) {
                ++attempt;
                repositionPending = true;
            }
            return nullptr;  // before the wanted sample: dropped
        }
        track.seeking = false;
    }
    return &track;
}

void PacketSource::Reposition() {
    repositionPending = false;
    // Every track goes where it was asked to, or on from where it stands
    // (after the packets it holds), since the file context moves for all of
    // them.
    int earliestStream = -1;
    int64_t earliestTime = INT64_MAX;  // in AV_TIME_BASE units
    int64_t earliestTicks = 0;         // in the earliest stream's time base
    for (auto& entry : tracks) {
        Track& track = entry.second;
        if (track.wantEntry >= 0) {
            track.nextEntry = track.wantEntry;
            track.wantEntry = -1;
            track.queue.clear();
        } else if (track.ended && !track.seeking) {
            continue;  // stays at its end, with what it holds
        }
        track.ended = false;
        const AVIndexEntry* place = Entry(entry.first, track.nextEntry + int(track.queue.size()));
        if (place == nullptr) {
            track.ended = true;
            track.seeking = false;
            continue;
        }
        track.seeking = true;
        const AVRational base = Context()->streams[entry.first]->time_base;
        const int64_t time = av_rescale_q(place->timestamp, base, AV_TIME_BASE_Q);
        if (earliestStream < 0 || time < earliestTime) {
            earliestStream = entry.first;
            earliestTime = time;
            earliestTicks = place->timestamp;
        }
    }
    if (earliestStream < 0)
        return;
    // libavformat lands each track on its last sample at or before the time
    // asked for; a later attempt asks earlier, the last one for the start.
    int64_t ask = earliestTicks;
    if (attempt == 1) {
        const AVRational base = Context()->streams[earliestStream]->time_base;
        ask = earliestTicks - av_rescale_q(kRetryLeadSeconds, AVRational{1, 1}, base);
    } else if (attempt >= 2) {
        ask = kBeforeAnySample;
    }
    shared.moved = true;
    if (av_seek_frame(Context(), earliestStream, ask, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0) {
        for (auto& entry : tracks) {
            if (entry.second.seeking) {
                entry.second.seeking = false;
                entry.second.ended = true;
            }
        }
    }
}

}  // namespace Media
