#include "core/media/IndexedReader.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/media/MediaTime.h"
#include "core/media/PayloadSizes.h"
#include "core/media/SampleConversion.h"

namespace Media {
namespace {

// A run of samples read in one read: at most this many bytes (about one reply
// piece; a stored block stays under glibc's threshold for a fresh mapping per
// allocation), unless one sample alone is larger ...
constexpr int64_t kRunBytes = 124 * 1024;
// ... and across at most this much of other tracks' media between two of its
// samples (an interleaved audio chunk), read along rather than read apart.
constexpr int64_t kRunGapBytes = 32 * 1024;
// Blocks of that size kept for the runs of every reader: about what a few
// dozen segments being cut at once hold.
constexpr size_t kKeptRunBlocks = 32;
// Read-ahead, once a window's bytes are found not in the page cache, is asked
// for this far ahead of the reads, a step at a time: asking for a whole window
// at once holds the first read back while the system queues all of it.
constexpr int64_t kReadAheadBytes = int64_t(2) << 20;

// A sample's bytes inside a run, written over in place (start codes over the
// length prefixes): the sample holds its run.
class RunSlice : public HeldBytes {
public:
    RunSlice(RunBytes* run, uint8_t* bytes, uint32_t size) : HeldBytes(bytes, size), run(run) {
        run->AddRef();
    }
    ~RunSlice() override { run->Release(); }

private:
    RunBytes* run;
};

StoredTiming StoredTimingOf(const IndexedTrack& track, uint32_t sample) {
    StoredTiming timing;
    timing.decodeTicks = SaturatedAdd(track.index->DecodeTime(sample), track.startDelayTicks);
    timing.compositionTicks =
        SaturatedAdd(track.index->PresentationOffset(sample), track.ptsShiftTicks);
    timing.durationTicks = track.index->Duration(sample);
    return timing;
}

int64_t EndOf(const SampleIndex& index, const SampleIndex::Cursor& at) {
    return int64_t(at.offset) + index.Size(at.sample);
}

// The store every reader takes its run blocks from: a segment's reader lives
// as long as its segment, its blocks go on to the next ones.
const std::shared_ptr<RunStore>& SharedRunStore() {
    static const auto* store = new std::shared_ptr<RunStore>(
        std::make_shared<RunStore>(size_t(kRunBytes), kKeptRunBlocks));
    return *store;
}

}  // namespace

IndexedReader::~IndexedReader() = default;

IndexedReader::Track* IndexedReader::Find(uint32_t trackNumber) {
    const auto found = tracks.find(trackNumber);
    return found == tracks.end() ? nullptr : &found->second;
}

int32_t IndexedReader::SelectTrack(uint32_t trackNumber) {
    const IndexedTrack* track = movie.Track(trackNumber);
    if (track == nullptr)
        return -1;
    if (Find(trackNumber) != nullptr || track->kind == TrackKind::Other)
        return 0;  // selected already, or a kind left out (not selected)
    if (track->selectResult != 0 || !track->index)
        return -1;
    Track& selected = tracks[trackNumber];
    selected.track = track;
    if (track->index->Count() > 0)
        selected.scan = track->index->CursorAt(0);
    return 0;
}

bool IndexedReader::IsReadDirectly(uint32_t trackNumber) {
    return Find(trackNumber) != nullptr;
}

int32_t IndexedReader::Seek(uint32_t trackNumber, uint64_t timeUs) {
    Track* track = Find(trackNumber);
    if (track == nullptr)
        return -1;
    const SampleIndex& index = *track->track->index;
    const uint32_t target = track->track->SeekTarget(timeUs);
    track->queue.clear();
    track->failed = false;
    track->next = target;
    if (target >= index.Count()) {
        track->scan = SampleIndex::Cursor{index.Count(), 0, 0};  // nothing more to read
        return -7;
    }
    track->scan = index.CursorAt(target);
    return 0;
}

bool IndexedReader::IsEndOfTrack(uint32_t trackNumber) {
    const Track* track = Find(trackNumber);
    return track == nullptr || track->failed || track->next >= track->track->index->Count();
}

Sample* IndexedReader::ReadSample(uint32_t trackNumber) {
    Track* track = Find(trackNumber);
    if (track == nullptr || IsEndOfTrack(trackNumber))
        return nullptr;
    // A run that starts at another track's sample a little before this one's
    // may end before it: then the next run reads on.
    while (track->queue.empty()) {
        if (!ReadRun(*track)) {
            track->failed = true;  // a read error, or a file cut short since it opened
            return nullptr;
        }
    }
    Piece piece = std::move(track->queue.front());
    track->queue.pop_front();
    std::unique_ptr<Sample> sample = Convert(*track, piece);
    ++track->next;
    if (!sample) {
        // A sample that cannot be delivered ends the track like a read error.
        track->failed = true;
        return nullptr;
    }
    return sample.release();
}

bool IndexedReader::ReadsStored(const IndexedTrack& track) const {
    return stored || track.kind == TrackKind::StoredAudio || track.kind == TrackKind::StoredVideo;
}

std::unique_ptr<Sample> IndexedReader::Convert(Track& track, Piece& piece) {
    const IndexedTrack& from = *track.track;
    const uint32_t number = track.next;
    SampleTimes times;
    times.dtsUs = from.DtsMicros(number);
    times.ptsUs = from.PtsMicros(number);
    times.isSync = from.index->IsSync(number);
    const bool audio = IsAudioKind(from.kind);
    std::unique_ptr<Sample> sample = NewSample(audio ? Audio : Video, times);
    if (!sample)
        return nullptr;
    if (ReadsStored(from)) {
        DataBuffer::Data* bytes =
            new (std::nothrow) RunSlice(piece.run.get(), piece.bytes, piece.size);
        if (bytes == nullptr)
            return nullptr;
        sample->data.Adopt(bytes);
        sample->stored = true;
        sample->timing = StoredTimingOf(from, number);
        return sample;
    }
    if (audio)
        return SetAdtsPayload(from.adts, piece.bytes, piece.size, sample.get()) ? std::move(sample)
                                                                                : nullptr;
    DataBuffer::Data* inPlace =
        new (std::nothrow) RunSlice(piece.run.get(), piece.bytes, piece.size);
    if (!SetAnnexBPayload(from.avc, piece.bytes, piece.size, inPlace, sample.get()))
        return nullptr;
    Learn(track, number, sample->data.GetSize());
    return sample;
}

void IndexedReader::Learn(const Track& track, uint32_t sample, uint32_t size) {
    track.track->LearnSize(sample, size);
}

bool IndexedReader::HasUngathered(const Track& track) const {
    return !track.failed && track.probe.sample < track.track->index->Count();
}

uint32_t IndexedReader::UngatheredSize(const Track& track) const {
    return track.track->index->Size(track.probe.sample);
}

RunBytes* IndexedReader::NewRun(size_t bytes) {
    const std::shared_ptr<RunStore>& runStore = SharedRunStore();
    const bool stored = bytes <= runStore->BlockSize();
    std::unique_ptr<uint8_t[]> block =
        stored ? runStore->Take() : std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
    if (!block)
        return nullptr;
    return new (std::nothrow) RunBytes(std::move(block), stored ? runStore : nullptr);
}

bool IndexedReader::ReadRun(Track& wanted) {
    for (auto& entry : tracks) {
        entry.second.probe = entry.second.scan;
        entry.second.gathered = 0;
    }
    if (!HasUngathered(wanted))
        return false;
    // A run starts at the sample wanted, or at an earlier next sample of
    // another track close before it: its samples would otherwise be read
    // twice (as a gap here, then on their own). A track further behind keeps
    // the run from crossing gaps at all, for the same reason.
    Track* first = &wanted;
    bool bridging = true;
    const uint64_t wantedAt = wanted.scan.offset;
    for (auto& entry : tracks) {
        Track& other = entry.second;
        if (!HasUngathered(other) || other.scan.offset >= wantedAt)
            continue;
        if (wantedAt - other.scan.offset > uint64_t(kRunBytes))
            bridging = false;
        else if (other.scan.offset < first->scan.offset)
            first = &other;
    }
    // The run: from there on through the file, every sample that is the next
    // one of some track, while they follow each other within the run's bounds.
    runTracks.assign(1, first);
    const int64_t start = int64_t(first->scan.offset);
    int64_t end = EndOf(*first->track->index, first->probe);
    first->track->index->Advance(&first->probe);
    ++first->gathered;
    for (Track* next = NextPiece(start, end, bridging); next != nullptr;
         next = NextPiece(start, end, bridging)) {
        runTracks.push_back(next);
        end = EndOf(*next->track->index, next->probe);
        next->track->index->Advance(&next->probe);
        ++next->gathered;
    }
    RunPtr run(NewRun(size_t(end - start)));
    if (!run || !ReadRunBytes(start, run->Data(), size_t(end - start)))
        return false;
    for (Track* track : runTracks) {
        const SampleIndex& index = *track->track->index;
        Piece piece;
        run->AddRef();
        piece.run.reset(run.get());
        piece.bytes = run->Data() + (int64_t(track->scan.offset) - start);
        piece.size = index.Size(track->scan.sample);
        track->queue.push_back(std::move(piece));
        index.Advance(&track->scan);
    }
    runTracks.clear();
    return true;
}

bool IndexedReader::ReadRunBytes(int64_t start, uint8_t* bytes, size_t count) {
    if (adviceEnd <= start)
        return movie.File().ReadFullyAt(start, bytes, count);
    int64_t from = start;
    if (!cold) {
        // Read-ahead is asked for only when the page cache lacks the bytes:
        // for a file in memory the advice costs a look at every page of it.
        const int64_t cached = movie.File().ReadCachedAt(start, bytes, count);
        if (cached == int64_t(count))
            return true;
        cold = true;
        from += std::max<int64_t>(cached, 0);
        advisedTo = from;
    }
    // Kept a step ahead of the reads, renewed when half of it is read.
    if (advisedTo < adviceEnd && advisedTo - from < kReadAheadBytes / 2) {
        const int64_t until = std::min(adviceEnd, std::max(advisedTo, from) + kReadAheadBytes);
        const int64_t at = std::max(advisedTo, from);
        movie.File().WillNeed(at, until - at);
        advisedTo = until;
    }
    return movie.File().ReadFullyAt(from, bytes + (from - start), count - size_t(from - start));
}

IndexedReader::Track* IndexedReader::NextPiece(int64_t start, int64_t end, bool bridging) {
    const int64_t largestGap = bridging ? kRunGapBytes : 0;
    Track* best = nullptr;
    for (auto& entry : tracks) {
        Track& track = entry.second;
        if (!HasUngathered(track))
            continue;
        const int64_t at = int64_t(track.probe.offset);
        if (at < end || at - end > largestGap || at + UngatheredSize(track) - start > kRunBytes)
            continue;
        if (best == nullptr || at < int64_t(best->probe.offset))
            best = &track;
    }
    return best;
}

bool IndexedReader::PeekPayloadSizes(uint32_t trackNumber, uint64_t endUs,
                                     std::vector<uint32_t>* sizes) {
    Track* track = Find(trackNumber);
    if (track == nullptr)
        return false;
    if (IsEndOfTrack(trackNumber))
        return true;
    const IndexedTrack& from = *track->track;
    const SampleIndex& index = *from.index;
    const int64_t fileSize = movie.File().Size();
    HeaderReader reader(movie.File());
    std::vector<NalUnitHeader> units;
    for (SampleIndex::Cursor at = index.CursorAt(track->next); at.sample < index.Count();
         index.Advance(&at)) {
        if (from.DtsMicros(at.sample) >= endUs)
            return true;
        uint32_t known = 0;
        if (ReadsStored(from)) {
            sizes->push_back(index.Size(at.sample));
            continue;
        }
        if (from.KnownSize(at.sample, &known)) {
            sizes->push_back(known);
            continue;
        }
        const uint32_t stored = index.Size(at.sample);
        uint32_t size = 0;
        if (from.kind == TrackKind::Mp4aAudio) {
            if (!AdtsPayloadSize(from.adts, stored, &size))
                return true;  // the track ends at this sample
            sizes->push_back(size);
            continue;
        }
        if (!reader.HasHead(int64_t(at.offset), stored)) {
            // The heads of the samples that lie close behind come in one read.
            int64_t end = int64_t(at.offset);
            int covered = 0;
            for (SampleIndex::Cursor next = at; next.sample < index.Count(); index.Advance(&next)) {
                const int64_t headEnd =
                    int64_t(next.offset) +
                    std::min<int64_t>(HeaderReader::kHeadBytes, index.Size(next.sample));
                if (next.offset < at.offset || from.DtsMicros(next.sample) >= endUs ||
                    headEnd - int64_t(at.offset) > HeaderReader::kSpanBytes || headEnd > fileSize)
                    break;
                end = std::max(end, headEnd);
                ++covered;
            }
            if (covered >= 2)
                reader.ReadSpan(int64_t(at.offset), end);
        }
        if (!AnnexBPayloadSize(from.avc, int64_t(at.offset), stored, index.IsSync(at.sample),
                               reader, units, &size))
            return true;  // the track ends at this sample
        Learn(*track, at.sample, size);
        sizes->push_back(size);
    }
    return true;
}

bool IndexedReader::PeekStored(uint32_t trackNumber, uint64_t endUs,
                               std::vector<StoredSampleInfo>* samples) {
    const Track* track = Find(trackNumber);
    if (track == nullptr || !ReadsStored(*track->track))
        return false;
    if (IsEndOfTrack(trackNumber))
        return true;
    const IndexedTrack& from = *track->track;
    const SampleIndex& index = *from.index;
    for (SampleIndex::Cursor at = index.CursorAt(track->next); at.sample < index.Count();
         index.Advance(&at)) {
        const uint32_t i = at.sample;
        StoredSampleInfo info;
        info.dtsUs = from.DtsMicros(i);
        if (info.dtsUs >= endUs)
            break;
        info.size = index.Size(i);
        info.isSync = index.IsSync(i);
        info.timing = StoredTimingOf(from, i);
        info.offset = int64_t(at.offset);
        samples->push_back(info);
    }
    return true;
}

void IndexedReader::WillRead(uint64_t endUs) {
    int64_t start = INT64_MAX;
    int64_t end = 0;
    for (auto& entry : tracks) {
        const Track& track = entry.second;
        const SampleIndex& index = *track.track->index;
        const uint32_t from = track.next + uint32_t(track.queue.size());
        if (track.failed || from >= index.Count())
            continue;
        const uint32_t until = track.track->SeekTarget(endUs);
        if (until <= from)
            continue;
        start = std::min<int64_t>(start, int64_t(track.scan.offset));
        end = std::max<int64_t>(end, EndOf(index, index.CursorAt(until - 1)));
    }
    adviceEnd = end > start ? end : 0;
    cold = false;
    advisedTo = 0;
}

}  // namespace Media
