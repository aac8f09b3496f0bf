// PacketSource: the shared file context read for one reader's selected tracks,
// with a packet queue per track and lazy, joint repositioning.
#include "core/media/Mp4PacketSource.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace Media {
namespace {

// A time before any sample, with room for the library's own offsets.
constexpr int64_t kBeforeAnySample = INT64_MIN / 4;
// How far before the earliest wanted sample the second attempt asks for, in
// seconds, when the first landed after a wanted sample (equal timestamps).
constexpr int64_t kRetryLeadSeconds = 10;

// A run of samples read straight from the file in one read: at most this
// many bytes (about one reply piece; with the padding, a stored block stays
// under glibc's default threshold for a fresh mapping per allocation), unless
// one sample alone is larger ...
constexpr int64_t kRunBytes = 124 * 1024;
// ... and across at most this much of other tracks' media between two of its
// samples (an interleaved audio chunk), read along rather than read apart.
constexpr int64_t kRunGapBytes = 32 * 1024;

struct RunRelease {
    void operator()(RunBytes* run) const { run->Release(); }
};
using RunPtr = std::unique_ptr<RunBytes, RunRelease>;

int64_t SaturatedAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

}  // namespace

bool HasOwnBytes(const AVPacket& packet) {
    return packet.opaque != nullptr;
}

RunBytes* TakeRun(AVPacket& packet) {
    auto* run = static_cast<RunBytes*>(packet.opaque);
    packet.opaque = nullptr;
    return run;
}

void UnrefPacket(AVPacket& packet) {
    if (RunBytes* run = TakeRun(packet))
        run->Release();
    av_packet_unref(&packet);
}

PacketSource::PacketSource(SharedContext& shared) : shared(shared), id(++shared.lastSourceId) {}

PacketSource::~PacketSource() {
    if (shared.holder == id)
        shared.holder = 0;
    // The runs still held by samples free their blocks when they go.
    if (runStore)
        runStore->Close();
}

RunBytes* PacketSource::NewRun(int64_t bytes) {
    const size_t size = size_t(bytes) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!runStore)
        runStore = std::make_shared<RunStore>(size_t(kRunBytes) + AV_INPUT_BUFFER_PADDING_SIZE);
    const bool stored = size <= runStore->BlockSize();
    std::unique_ptr<uint8_t[]> block =
        stored ? runStore->Take() : std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
    if (!block)
        return nullptr;
    return new (std::nothrow) RunBytes(std::move(block), stored ? runStore : nullptr);
}

const AVIndexEntry* PacketSource::Entry(int stream, int index) const {
    AVStream* avStream = shared.file->Context()->streams[stream];
    if (index < 0 || index >= avformat_index_get_entries_count(avStream))
        return nullptr;
    return avformat_index_get_entry(avStream, index);
}

void PacketSource::Claim() {
    if (shared.holder == id)
        return;
    const bool fresh = shared.holder == 0 && !shared.moved;
    shared.holder = id;
    bool throughLibrary = false;
    for (unsigned i = 0; i < Context()->nb_streams; ++i) {
        const auto found = tracks.find(int(i));
        const bool read = found != tracks.end() && found->second.direct == nullptr;
        Context()->streams[i]->discard = read ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        throughLibrary |= read;
    }
    if (!fresh && throughLibrary) {
        // Another source has moved the context: back to where this one stands.
        repositionPending = true;
        attempt = 0;
    }
}

void PacketSource::Select(int stream) {
    if (stream < 0 || unsigned(stream) >= Context()->nb_streams || tracks.count(stream) != 0)
        return;
    const auto direct = shared.direct.find(stream);
    if (direct != shared.direct.end()) {
        tracks[stream].direct = &direct->second;  // never touches the file context
        return;
    }
    Claim();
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
    if (track.direct != nullptr) {
        track.queue.clear();
        track.nextEntry = entry;
        track.ended = false;
        return;
    }
    track.wantEntry = entry;
    repositionPending = true;
    attempt = 0;
}

PacketPtr PacketSource::Next(int stream) {
    auto found = tracks.find(stream);
    if (found == tracks.end())
        return nullptr;
    Track& track = found->second;
    if (track.direct != nullptr) {
        while (track.queue.empty()) {
            if (!ReadRun(stream, track))
                return nullptr;
        }
        PacketPtr packet = std::move(track.queue.front());
        track.queue.pop_front();
        ++track.nextEntry;
        return packet;
    }
    Claim();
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

PacketPtr PacketSource::Fresh() {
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
    UnrefPacket(*packet);
    if (spare.size() < kSpareLimit)
        spare.push_back(std::move(packet));
}

bool PacketSource::Pull() {
    PacketPtr packet = Fresh();
    shared.moved = true;
    if (!packet || av_read_frame(Context(), packet.get()) < 0) {
        for (auto& entry : tracks) {
            if (entry.second.direct == nullptr)
                entry.second.ended = true;
        }
        return false;
    }
    // The library owns nothing through `opaque`: cleared, it can never be
    // taken for a run reference.
    packet->opaque = nullptr;
    Track* track = Keep(*packet);
    if (track != nullptr)
        track->queue.push_back(std::move(packet));
    else
        Recycle(std::move(packet));
    return true;
}

PacketSource::Track* PacketSource::Keep(const AVPacket& packet) {
    auto found = tracks.find(packet.stream_index);
    if (found == tracks.end() || found->second.ended || found->second.direct != nullptr)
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

bool PacketSource::ReadRun(int stream, Track& track) {
    const AVIndexEntry* wanted =
        track.ended ? nullptr : Entry(stream, track.nextEntry + int(track.queue.size()));
    if (wanted == nullptr) {
        track.ended = true;
        return false;
    }
    // A run starts at the sample wanted, or at an earlier next sample of
    // another direct track close before it: its samples would otherwise be
    // read twice (as a gap here, then on their own). A track further behind
    // keeps the run from crossing gaps at all, for the same reason.
    RunPiece first{stream, &track, wanted};
    bool bridging = true;
    for (auto& entry : tracks) {
        const AVIndexEntry* next = Unqueued(entry.first, entry.second);
        if (next == nullptr || next->pos >= wanted->pos)
            continue;
        if (wanted->pos - next->pos > kRunBytes)
            bridging = false;
        else if (next->pos < first.entry->pos)
            first = RunPiece{entry.first, &entry.second, next};
    }
    // The run: from there on through the file, every sample that is the next
    // one some direct track has not queued yet, while they follow each other
    // within the run's bounds.
    runPieces.assign(1, first);
    first.track->gathered = 1;
    const int64_t start = first.entry->pos;
    int64_t end = start + first.entry->size;
    for (RunPiece next = NextPiece(start, end, bridging); next.entry != nullptr;
         next = NextPiece(start, end, bridging)) {
        runPieces.push_back(next);
        ++next.track->gathered;
        end = next.entry->pos + next.entry->size;
    }
    for (auto& entry : tracks)
        entry.second.gathered = 0;
    // Every entry lies inside the file (checked when it opened): a failed read
    // is an error, or a file cut short since, and the track ends there.
    size_t queued = 0;
    RunPtr run(NewRun(end - start));
    if (!run || !File().ReadAt(start, run->Data(), size_t(end - start))) {
        track.ended = true;
        return false;
    }
    std::memset(run->Data() + (end - start), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    for (const RunPiece& piece : runPieces) {
        PacketPtr packet = Fresh();
        if (!packet)
            break;  // out of memory: the rest is read again when wanted
        const int index = piece.track->nextEntry + int(piece.track->queue.size());
        run->AddRef();
        packet->opaque = run.get();
        packet->data = run->Data() + (piece.entry->pos - start);
        packet->size = piece.entry->size;
        packet->stream_index = piece.stream;
        packet->pos = piece.entry->pos;
        packet->dts = piece.entry->timestamp;
        packet->pts =
            SaturatedAdd(piece.entry->timestamp, piece.track->direct->At(uint64_t(index)));
        packet->flags = (piece.entry->flags & AVINDEX_KEYFRAME) != 0 ? AV_PKT_FLAG_KEY : 0;
        piece.track->queue.push_back(std::move(packet));
        ++queued;
    }
    runPieces.clear();
    if (queued == 0)
        track.ended = true;  // out of memory: nothing was read
    return queued > 0;
}

const AVIndexEntry* PacketSource::Unqueued(int stream, const Track& track) const {
    if (track.direct == nullptr || track.ended)
        return nullptr;
    return Entry(stream, track.nextEntry + int(track.queue.size()) + track.gathered);
}

PacketSource::RunPiece PacketSource::NextPiece(int64_t start, int64_t end, bool bridging) {
    const int64_t largestGap = bridging ? kRunGapBytes : 0;
    RunPiece next{-1, nullptr, nullptr};
    for (auto& entry : tracks) {
        Track& track = entry.second;
        const AVIndexEntry* candidate = Unqueued(entry.first, track);
        if (candidate == nullptr || candidate->pos < end || candidate->pos - end > largestGap ||
            candidate->pos + candidate->size - start > kRunBytes)
            continue;
        if (next.entry == nullptr || candidate->pos < next.entry->pos)
            next = RunPiece{entry.first, &track, candidate};
    }
    return next;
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
        if (track.direct != nullptr)
            continue;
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
    // The library lands each track on its last sample at or before the time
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
