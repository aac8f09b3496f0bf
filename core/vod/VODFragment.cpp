// Fragmented-MP4 answers of VODSession: the initialization segment, and the
// decode-time window [n * 10 s, (n + 1) * 10 s) as one movie fragment whose
// samples go out as the file stores them while the reply is sent: as ranges
// of the file, which the kernel sends from the page cache, or copied.

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/fmp4/MediaSegmentWriter.h"
#include "core/vod/MediaResponse.h"
#include "core/vod/SessionLease.h"
#include "core/vod/VODSession.h"

// The body of one fragment answer. Each track is read by a reader of its own
// (with that track alone selected), so that the runs of one track, which the
// mdat holds one after the other, are read without holding the other
// track's samples of the window. The moof is made from the index before any
// sample is read: the length is known before the first byte, and the same
// window gives the same bytes however it is reached.
//
// Where the index tells where the file holds each sample, the mdat's payload
// is handed on as ranges of the file (NextPiece): a track's neighbouring
// samples that touch in the file make one range, so a run is a few ranges;
// a track of small samples apart from each other is copied all the same.
// NextChunk copies the whole payload through the readers.
class VODSession::FragmentStream : public Network::IResponseBody {
public:
    // Ranges shorter than this on average are copied instead.
    static constexpr size_t kMinRangeBytes = 8 * 1024;

    struct TrackSource {
        uint32_t number = 0;
        uint32_t trackId = 0;
        std::unique_ptr<QELIDemuxer> reader;
    };

    FragmentStream(VODSession* session, SessionLease lease, uint64_t ticket,
                   std::vector<TrackSource> sources, size_t chunkBytes, int64_t number)
        : session(session),
          ticket(ticket),
          lease(std::move(lease)),
          sources(std::move(sources)),
          chunkBytes(chunkBytes),
          number(number) {}

    // Positions every reader at the window's start and makes the moof. False
    // when the window holds no sample.
    bool Start(uint64_t startUs, uint64_t endUs) {
        for (TrackSource& source : sources) {
            Fmp4::TrackRun run;
            run.trackId = source.trackId;
            size_t before = 0;
            std::vector<Network::FileRange> ranges;
            if (source.reader->Seek(source.number, startUs) == kDemuxOk) {
                source.reader->WillRead(endUs);
                std::vector<StoredSampleInfo> samples;
                if (!source.reader->PeekStored(source.number, endUs, &samples)) {
                    throw std::runtime_error("The file's samples cannot be read as stored.");
                }
                // A seek lands on the first sample at or after the start in
                // the track's ticks; one that rounds to before it belongs to
                // the window before.
                while (before < samples.size() && samples[before].dtsUs < startUs) {
                    ++before;
                }
                AddSamples(samples, before, &run);
                ranges = RangesOf(samples, before, source.reader->StoredFile());
            }
            trackRanges.push_back(std::move(ranges));
            skip.push_back(before);
            runs.push_back(std::move(run));
        }
        const uint32_t sequence = uint32_t(number + 1);
        if (!Fmp4::WriteMediaSegmentHeader(sequence, runs, &header)) {
            return false;  // no sample in the window (or nothing a moof can say)
        }
        length = int64_t(Fmp4::MediaSegmentSize(sequence, runs));
        return true;
    }

    int64_t GetLength() const override { return length; }

    bool NextPiece(Network::BodyPiece& piece) override {
        if (!headerSent) {
            return NextChunk(piece.bytes);
        }
        size_t room = chunkBytes;
        while (room > 0 && current < sources.size()) {
            if (!trackRanges[current].empty()) {
                room -= TakeRanges(room, &piece.ranges);
                continue;
            }
            if (!piece.ranges.empty()) {
                break;  // a piece's bytes go before its ranges
            }
            piece.bytes.reserve(chunkBytes + chunkBytes / 2);
            const size_t before = piece.bytes.size();
            if (!CopyNextSample(piece.bytes)) {
                ++current;
                continue;
            }
            room -= std::min(room, piece.bytes.size() - before);
        }
        if (current < sources.size()) {
            return true;
        }
        session->SetNextSegment(number + 1, ticket);
        return false;
    }

    bool NextChunk(Network::BodyChunk& chunk) override {
        if (!headerSent) {
            chunk.assign(header.begin(), header.end());
            headerSent = true;
            return true;
        }
        chunk.reserve(chunkBytes + chunkBytes / 2);
        while (chunk.size() < chunkBytes && current < sources.size()) {
            if (!CopyNextSample(chunk)) {
                ++current;
            }
        }
        if (current < sources.size()) {
            return true;
        }
        session->SetNextSegment(number + 1, ticket);
        return false;
    }

private:
    static void AddSamples(const std::vector<StoredSampleInfo>& samples, size_t from,
                           Fmp4::TrackRun* run) {
        if (from < samples.size()) {
            run->baseDecodeTime = uint64_t(std::max<int64_t>(samples[from].timing.decodeTicks, 0));
        }
        for (size_t i = from; i < samples.size(); ++i) {
            Fmp4::FragmentSample sample;
            sample.duration = samples[i].timing.durationTicks;
            sample.compositionOffset = int32_t(std::min<int64_t>(
                std::max<int64_t>(samples[i].timing.compositionTicks, INT32_MIN), INT32_MAX));
            sample.size = samples[i].size;
            sample.isSync = samples[i].isSync;
            run->samples.push_back(sample);
        }
    }

    // The file ranges of the samples from `from` on, the ones that touch
    // merged; none (the samples are copied) without a file or an offset for
    // each sample, or when the ranges are so short that a system call for
    // each would cost more than copying them (a track of small audio frames
    // interleaved with the video).
    static std::vector<Network::FileRange> RangesOf(
        const std::vector<StoredSampleInfo>& samples, size_t from,
        const std::shared_ptr<const Platform::ReadOnlyFile>& file) {
        std::vector<Network::FileRange> ranges;
        size_t total = 0;
        for (size_t i = from; i < samples.size(); ++i) {
            const StoredSampleInfo& sample = samples[i];
            if (!file || sample.offset < 0) {
                return {};
            }
            total += sample.size;
            if (!ranges.empty() &&
                ranges.back().offset + static_cast<int64_t>(ranges.back().length) ==
                    sample.offset) {
                ranges.back().length += sample.size;
                continue;
            }
            ranges.push_back(Network::FileRange{file, sample.offset, sample.size});
        }
        if (ranges.empty() || total / ranges.size() < kMinRangeBytes) {
            return {};
        }
        return ranges;
    }

    // Appends the current track's next ranges, `room` bytes of them at most,
    // to `out`: the bytes appended. Moves to the next track after its last.
    size_t TakeRanges(size_t room, std::vector<Network::FileRange>* out) {
        const std::vector<Network::FileRange>& ranges = trackRanges[current];
        size_t taken = 0;
        while (taken < room && nextRange < ranges.size()) {
            Network::FileRange part = ranges[nextRange];
            part.offset += static_cast<int64_t>(rangeDone);
            part.length = std::min(room - taken, part.length - rangeDone);
            taken += part.length;
            rangeDone += part.length;
            out->push_back(std::move(part));
            if (rangeDone == ranges[nextRange].length) {
                ++nextRange;
                rangeDone = 0;
            }
        }
        if (nextRange == ranges.size()) {
            ++current;
            nextRange = 0;
        }
        return taken;
    }

    // Appends the next sample of the current track; false when its run is
    // done. A sample that does not read as the moof announced it (the file
    // changed or broke since) ends the answer here: the reply is then shorter
    // than its length, which the HTTP layer does not hide.
    bool CopyNextSample(Network::BodyChunk& chunk) {
        TrackSource& source = sources[current];
        const Fmp4::TrackRun& run = runs[current];
        while (skip[current] > 0) {
            std::unique_ptr<Sample> dropped(source.reader->ReadSample(source.number));
            --skip[current];
        }
        if (copied >= run.samples.size()) {
            copied = 0;
            return false;
        }
        std::unique_ptr<Sample> sample(source.reader->ReadSample(source.number));
        if (!sample || sample->data.GetSize() != run.samples[copied].size) {
            throw std::runtime_error("A sample of the file no longer reads as indexed.");
        }
        // Grown, then copied into: inserting through the chunk's allocator
        // would construct byte by byte.
        const size_t at = chunk.size();
        chunk.resize(at + sample->data.GetSize());
        std::memcpy(chunk.data() + at, sample->data.GetData(), sample->data.GetSize());
        ++copied;
        return true;
    }

    VODSession* const session;
    const uint64_t ticket;
    const SessionLease lease;  // may hold nothing (see ServeSegment)
    std::vector<TrackSource> sources;
    const size_t chunkBytes;
    const int64_t number;

    std::vector<Fmp4::TrackRun> runs;  // one per source, in order
    std::vector<size_t> skip;          // samples before the window, per source
    std::vector<uint8_t> header;       // moof and the mdat's header
    int64_t length = -1;
    bool headerSent = false;
    size_t current = 0;  // the source being copied
    size_t copied = 0;   // its samples copied so far

    // Per source, the ranges of the file its run is sent from (NextPiece);
    // none for a run that is copied.
    std::vector<std::vector<Network::FileRange>> trackRanges;
    size_t nextRange = 0;  // the current source's range being handed on
    size_t rangeDone = 0;  // its bytes handed on so far
};

void VODSession::ServeFragment(Network::IHttpRequest& request) {
    const int32_t number = ParseSegmentNumber(LastPathComponent(request.GetPath()));
    if (number < 0) {
        return SendNotFound(request);
    }
    if (AnswerNotModified(SegmentValidatorOf(number), request)) {
        return;
    }
    const uint64_t start = static_cast<uint64_t>(number) * kSegmentDurationUs;
    std::vector<FragmentStream::TrackSource> sources;
    size_t pieceBytes = 0;
    uint64_t ticket = 0;
    CacheValidator validator;
    {
        Platform::MutexLock guard(readLock);
        validator = SegmentValidatorLocked(number);
        if (!demuxer) {
            return SendNotFound(request);  // closed meanwhile
        }
        ticket = ++latestTicket;
        pieceBytes = chunkBytes;
        for (const SelectedTrack& track : FragmentTracksLocked()) {
            FragmentStream::TrackSource source;
            source.number = track.trackNumber;
            source.trackId = track.format->trackId;
            source.reader = demuxer->NewTrackReader(track.trackNumber);
            if (!source.reader) {
                throw std::runtime_error("Not enough memory to read the segment.");
            }
            sources.push_back(std::move(source));
        }
    }
    SessionLease lease(weak_from_this().lock());
    auto body = std::make_unique<FragmentStream>(this, std::move(lease), ticket, std::move(sources),
                                                 pieceBytes, number);
    if (!body->Start(start, start + kSegmentDurationUs)) {
        SetNextSegment(number, ticket);
        return SendNotFound(request);
    }
    SendMediaBody(std::move(body), request);
    AddValidator(validator, request);
}

void VODSession::ServeInit(Network::IHttpRequest& request) {
    DataBuffer bytes;
    CacheValidator validator;
    {
        Platform::MutexLock guard(readLock);
        if (!demuxer || initSegment.empty()) {
            return SendNotFound(request);
        }
        bytes.Assign(initSegment.data(), uint32_t(initSegment.size()));
        validator = NamedValidatorLocked("init");
    }
    if (AnswerNotModified(validator, request)) {
        return;
    }
    SendMediaResponse(bytes.GetData(), bytes.GetSize(), request, "video/mp4");
    AddValidator(validator, request);
}
