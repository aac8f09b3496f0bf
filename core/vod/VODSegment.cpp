// Segment production of VODSession: cuts the decode-time window
// [n * 10 s, (n + 1) * 10 s) out of the open file and answers it as one
// MPEG-2 transport stream, muxed piece by piece while the reply is sent.

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/mpegts/AP4_Mpeg2TsWriter.h"
#include "core/mpegts/ap4bytestream/AP4_ChunkByteStream.h"
#include "core/mpegts/ap4bytestream/AP4_DataBuffer.h"
#include "core/vod/MediaResponse.h"
#include "core/vod/VODSession.h"

// The body of one segment answer. It holds the window's read position of every
// selected track (the samples read and not yet muxed, and where the demuxer
// stands) and the TS writer, so that the window is muxed in steps: each
// NextChunk takes the session's readLock, puts the demuxer back at this
// body's position if another segment moved it meanwhile, and muxes samples in
// decode order until the piece is full.
//
// Decode order is the order of a stable sort by dts of the samples queued
// before the window (carried over or found by the seek), then those read for
// it, audio track first: the fronts of the tracks are merged by (dts, read
// before the window, track order). Each track's dts never decreases, so the
// merge gives the sorted order without holding the window.
class VODSession::SegmentStream : public Network::IResponseBody {
public:
    SegmentStream(VODSession* session, std::shared_ptr<VODSession> keepAlive, uint64_t ticket,
                  int64_t number, uint64_t endUs)
        : session(session),
          keepAlive(std::move(keepAlive)),
          ticket(ticket),
          number(number),
          endUs(endUs) {}

    int64_t GetLength() const override { return length; }

    bool NextChunk(Network::BodyChunk& chunk) override {
        std::lock_guard<std::mutex> guard(session->readLock);
        if (done) {
            return false;
        }
        if (!session->demuxer || ticket < session->reopenTicket) {
            // Closed under the body (only a caller that closes a session it
            // still answers from), or its file reopened since (changed on
            // disk): what was read is written, nothing more.
            for (Track& track : tracks) {
                track.atEnd = true;
            }
        } else if (session->positionHolder != ticket) {
            Reposition();
            session->positionHolder = ticket;
        }
        output.SetTarget(&chunk);
        if (!started) {
            // The first piece is the tables alone: the reply's head leaves
            // without waiting for the window's first samples to be read.
            writer.EmitPat(output);
            writer.EmitPmt(output);
            started = true;
            output.SetTarget(nullptr);
            return true;
        }
        // Room for a whole piece, so that it is not copied while it grows.
        chunk.reserve(session->chunkBytes + session->chunkBytes / 2);
        bool windowLeft = true;
        while (chunk.size() < session->chunkBytes) {
            Track* next = NextInDecodeOrder();
            if (next == nullptr) {
                windowLeft = false;
                break;
            }
            std::unique_ptr<Sample> sample = std::move(next->pending.front().sample);
            next->pending.pop_front();
            ReadAhead(*next);
            Mux(*sample);
        }
        if (!windowLeft) {
            writer.AlignContinuityCounters(output);
            Finish();
        }
        output.SetTarget(nullptr);
        return !done;
    }

    // A player asks for the windows in order. When this window has handed
    // its read position back to the session, the sizes of the next window's
    // samples are looked up now (for H.264, from the NAL unit headers in the
    // file), while this reply's last bytes travel: the next request then
    // tells its length without reading them before its first byte.
    void AfterLastPiece() override {
        std::lock_guard<std::mutex> guard(session->readLock);
        if (!done || !session->demuxer || session->latestTicket != ticket ||
            session->positionHolder != kParked || session->nextSegment != number + 1) {
            return;  // another request has moved on since
        }
        std::vector<uint32_t> sizes;
        for (const Track& track : tracks) {
            sizes.clear();
            session->demuxer->PeekPayloadSizes(track.number, endUs + kSegmentDurationUs, &sizes);
        }
    }

    // Requires readLock, with the demuxer at the window's start: the session's
    // queued samples become the first of their tracks, then every track that
    // has none reads its first. False when the window has no sample at all;
    // else the length is known when the demuxer can tell the payload sizes.
    bool Start(std::deque<std::unique_ptr<Sample>>& queue) {
        for (uint32_t number : session->selectedTracks) {
            tracks.emplace_back();
            tracks.back().number = number;
            tracks.back().type = Video;
            for (const AudioTrackInfo& audio : session->mediaInfo.audioTracks) {
                if (audio.trackNumber == number) {
                    tracks.back().type = Audio;
                }
            }
            // The streams of the kinds the session reads, and no other: the
            // PMT announces nothing that is absent, and without video the
            // clock reference goes on the audio PID.
            if (tracks.back().type == Audio) {
                writer.ConfigureAudio();
            } else {
                writer.ConfigureVideo();
            }
        }
        for (std::unique_ptr<Sample>& sample : queue) {
            Track* track = TrackOfType(sample->type);
            if (track == nullptr) {
                continue;  // not written, as a sample of another type is not
            }
            track->lastReadDts = sample->dts;
            track->readAny = true;
            track->pending.push_back({std::move(sample), true});
        }
        queue.clear();
        bool any = false;
        for (Track& track : tracks) {
            if (track.pending.empty()) {
                ReadAhead(track);
            }
            any = any || !track.pending.empty();
        }
        if (any) {
            length = ComputeLength();
        }
        return any;
    }

private:
    struct Pending {
        std::unique_ptr<Sample> sample;
        bool queuedBefore = false;  // in the session's queue before the window
    };
    struct Track {
        uint32_t number = 0;
        SampleType type = Video;
        std::deque<Pending> pending;  // read, not yet muxed; the front is next
        bool atEnd = false;           // nothing more to read from the demuxer
        // The dts of the last sample read, and how many samples with that dts
        // were read before it: where the demuxer stands on this track.
        // Nothing read yet: the demuxer stands at the track's start.
        bool readAny = false;
        uint64_t lastReadDts = 0;
        uint32_t repeatsBefore = 0;
    };

    Track* TrackOfType(SampleType type) {
        for (Track& track : tracks) {
            if (track.type == type) {
                return &track;
            }
        }
        return nullptr;
    }

    // Reads the next sample of `track` unless it is at its end; a sample at
    // or beyond the window's end stays pending for the next window.
    void ReadAhead(Track& track) {
        if (track.atEnd || !track.pending.empty()) {
            return;
        }
        QELIDemuxer& demuxer = *session->demuxer;
        std::unique_ptr<Sample> sample;
        if (!demuxer.IsEndOfTrack(track.number)) {
            sample.reset(demuxer.ReadSample(track.number));
        }
        if (!sample) {
            track.atEnd = true;
            return;
        }
        const bool sameDts = track.readAny && sample->dts == track.lastReadDts;
        track.repeatsBefore = sameDts ? track.repeatsBefore + 1 : 0;
        track.lastReadDts = sample->dts;
        track.readAny = true;
        track.pending.push_back({std::move(sample), false});
    }

    // The track whose front sample comes next in decode order, or null when
    // no front lies before the window's end.
    Track* NextInDecodeOrder() {
        Track* best = nullptr;
        for (Track& track : tracks) {
            if (track.pending.empty()) {
                continue;
            }
            const Pending& front = track.pending.front();
            if (front.sample->dts >= endUs) {
                continue;
            }
            if (best == nullptr) {
                best = &track;
                continue;
            }
            const Pending& current = best->pending.front();
            // Earlier tracks win ties, as they come first in the queue.
            if (front.sample->dts < current.sample->dts ||
                (front.sample->dts == current.sample->dts && front.queuedBefore &&
                 !current.queuedBefore)) {
                best = &track;
            }
        }
        return best;
    }

    // Muxing never fails (the muxer writes to memory), so there is no result.
    void Mux(Sample& sample) {
        AP4_MuxSample muxSample;
        muxSample.dts = sample.dts;
        muxSample.ctsDelta =
            sample.pts > sample.dts ? static_cast<uint32_t>(sample.pts - sample.dts) : 0;
        // The payload is shown to the muxer in place, not copied: the sample
        // outlives the call, and the muxer only reads it.
        AP4_DataBuffer payload;
        payload.SetBuffer(reinterpret_cast<uint8_t*>(sample.data.GetData()), sample.data.GetSize());
        payload.SetLength(sample.data.GetSize());
        if (sample.type == Audio) {
            writer.GetAudioStream()->MuxSample(muxSample, payload, true, output);
        } else if (sample.type == Video) {
            writer.GetVideoStream()->MuxSample(muxSample, payload, true, output);
        }
    }

    // The bytes of the whole segment, or -1 when a track cannot tell the
    // payload sizes of its samples in the window before reading them.
    int64_t ComputeLength() {
        uint64_t packets[2] = {0, 0};  // audio, video
        std::vector<uint32_t> sizes;
        for (Track& track : tracks) {
            AP4_Mpeg2TsWriter::SampleStream& stream =
                track.type == Audio ? *writer.GetAudioStream() : *writer.GetVideoStream();
            uint64_t& count = packets[track.type == Audio ? 0 : 1];
            bool beyond = false;
            for (const Pending& pending : track.pending) {
                if (pending.sample->dts >= endUs) {
                    beyond = true;
                    break;
                }
                count += stream.PacketsForSample(pending.sample->data.GetSize(), true);
            }
            if (beyond || track.atEnd) {
                continue;
            }
            sizes.clear();
            if (!session->demuxer->PeekPayloadSizes(track.number, endUs, &sizes)) {
                return -1;
            }
            for (uint32_t size : sizes) {
                count += stream.PacketsForSample(size, true);
            }
        }
        return static_cast<int64_t>(AP4_Mpeg2TsWriter::SegmentSize(packets[0], packets[1]));
    }

    // Puts the demuxer where this body left it: each track is sought to the
    // dts of its last read sample and read past it (and past the samples with
    // the same dts before it). A track that cannot be put back ends here.
    void Reposition() {
        QELIDemuxer& demuxer = *session->demuxer;
        // Every track is sought before any is read, so that the demuxer can
        // move its file position once for all of them.
        for (Track& track : tracks) {
            // Start has read every track that is not at its end.
            if (!track.atEnd && track.readAny &&
                demuxer.Seek(track.number, track.lastReadDts) != kDemuxOk) {
                track.atEnd = true;
            }
        }
        for (Track& track : tracks) {
            for (uint32_t i = 0; !track.atEnd && track.readAny && i <= track.repeatsBefore; ++i) {
                std::unique_ptr<Sample> again;
                if (!demuxer.IsEndOfTrack(track.number)) {
                    again.reset(demuxer.ReadSample(track.number));
                }
                track.atEnd = !again;
            }
        }
    }

    // Requires readLock. The latest segment request hands its read position
    // back to the session: the next segment continues from it.
    void Finish() {
        done = true;
        if (ticket != session->latestTicket) {
            return;  // a later request has positioned the session since
        }
        std::deque<std::unique_ptr<Sample>>& queue = session->sampleQueue;
        queue.clear();
        for (;;) {
            Track* first = nullptr;
            for (Track& track : tracks) {
                if (!track.pending.empty() &&
                    (first == nullptr ||
                     track.pending.front().sample->dts < first->pending.front().sample->dts)) {
                    first = &track;
                }
            }
            if (first == nullptr) {
                break;
            }
            queue.push_back(std::move(first->pending.front().sample));
            first->pending.pop_front();
        }
        session->nextSegment = number + 1;
        session->positionHolder = kParked;
    }

    VODSession* session;
    std::shared_ptr<VODSession> keepAlive;  // may be null (see ServeSegment)
    const uint64_t ticket;
    const int64_t number;
    const uint64_t endUs;

    std::deque<Track> tracks;  // in selectedTracks order
    AP4_Mpeg2TsWriter writer;
    AP4_ChunkByteStream output;
    int64_t length = -1;  // of the whole reply, when known before the first byte
    bool started = false;
    bool done = false;
};

void VODSession::ServeSegment(Network::IHttpRequest& request) {
    const std::string requestPath = request.GetPath();
    const size_t slash = requestPath.rfind('/');
    const std::string name =
        slash == std::string::npos ? requestPath : requestPath.substr(slash + 1);
    const int32_t number = ParseSegmentNumber(name);  // throws for a name without a number

    // A window before the start of the media holds nothing: answer at once
    // and keep the read position for the player's next sequential request.
    if (number < 0) {
        return SendNotFound(request);
    }
    if (AnswerNotModified(SegmentValidatorOf(number), request)) {
        return;
    }

    const uint64_t start = static_cast<uint64_t>(number) * kSegmentDurationUs;
    const uint64_t end = start + kSegmentDurationUs;

    std::unique_ptr<SegmentStream> body;
    CacheValidator validator;
    {
        std::lock_guard<std::mutex> guard(readLock);
        validator = SegmentValidatorLocked(number);  // of the file this body reads
        // The session's read position serves only the segment it belongs to,
        // and only while no other segment has moved the demuxer.
        if (number != nextSegment || positionHolder != kParked) {
            ClearQueue();
            SeekTo(start);
            nextSegment = number;
        }
        const uint64_t ticket = ++latestTicket;
        body = std::make_unique<SegmentStream>(this, weak_from_this().lock(), ticket, number, end);
        const bool hasSamples = body->Start(sampleQueue);
        if (!hasSamples) {
            positionHolder = kParked;  // every track at its end: nothing to continue
            body.reset();
        } else {
            positionHolder = ticket;
        }
    }
    if (!body) {
        return SendNotFound(request);
    }
    SendMediaBody(std::move(body), request);
    AddValidator(validator, request);
}

bool VODSession::SeekTo(uint64_t startUs) {
    // Each track is positioned on its own, so a track that ends before the
    // window (Seek answers "past the end") cannot leave another unmoved and
    // read from its old position to the window. All are sought before any is
    // read, so that the demuxer can move its file position once for all.
    std::vector<uint32_t> positioned;
    for (uint32_t track : selectedTracks) {
        if (demuxer->Seek(track, startUs) != kDemuxEndOfData) {
            positioned.push_back(track);
        }
    }
    for (uint32_t track : positioned) {
        QueueFirstSampleFrom(track, startUs);
    }
    return true;
}

void VODSession::QueueFirstSampleFrom(uint32_t track, uint64_t startUs) {
    while (!demuxer->IsEndOfTrack(track)) {
        std::unique_ptr<Sample> sample(demuxer->ReadSample(track));
        if (!sample) {
            return;
        }
        if (sample->dts >= startUs) {
            sampleQueue.push_back(std::move(sample));
            return;
        }
    }
}
