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
// samples that touch in the file make one range, so a run is a few ranges.
// NextChunk copies the same bytes through the readers.
class VODSession::FragmentStream : public Network::IResponseBody {
public:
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
                AddRanges(samples, before, source.reader->StoredFile());
            }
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
        if (!fromFile || !headerSent) {
            return NextChunk(piece.bytes);
        }
        size_t room = chunkBytes;
        while (room > 0 && nextRange < ranges.size()) {
            Network::FileRange part = ranges[nextRange];
            part.offset += static_cast<int64_t>(rangeDone);
            part.length = std::min(room, part.length - rangeDone);
            room -= part.length;
            rangeDone += part.length;
            piece.ranges.push_back(std::move(part));
            if (rangeDone == ranges[nextRange].length) {
                ++nextRange;
                rangeDone = 0;
            }
        }
        if (nextRange < ranges.size()) {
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

    // Appends the file ranges of the samples from `from` on, the ones that
    // touch merged; without a file or an offset for each sample, the samples
    // are copied instead (fromFile false).
    void AddRanges(const std::vector<StoredSampleInfo>& samples, size_t from,
                   const std::shared_ptr<const Platform::ReadOnlyFile>& file) {
        for (size_t i = from; i < samples.size() && fromFile; ++i) {
            const StoredSampleInfo& sample = samples[i];
            if (!file || sample.offset < 0) {
                fromFile = false;
                break;
            }
            Network::FileRange* last = ranges.empty() ? nullptr : &ranges.back();
            if (last != nullptr && i > from &&
                last->offset + static_cast<int64_t>(last->length) == sample.offset) {
                last->length += sample.size;
                continue;
            }
            ranges.push_back(Network::FileRange{file, sample.offset, sample.size});
        }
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

    // The mdat's payload as ranges of the file, every track's in order.
    bool fromFile = true;
    std::vector<Network::FileRange> ranges;
    size_t nextRange = 0;  // the range being handed on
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
