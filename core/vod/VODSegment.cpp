// Segment production of VODSession: cuts the decode-time window
// [n * 10 s, (n + 1) * 10 s) out of the open file and answers it as one
// MPEG-2 transport stream, muxed piece by piece while the reply is sent.

#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/media/TrackFormat.h"
#include "core/mpegts/AP4_Mpeg2TsWriter.h"
#include "core/mpegts/ap4bytestream/AP4_ChunkByteStream.h"
#include "core/mpegts/ap4bytestream/AP4_DataBuffer.h"
#include "core/vod/MediaResponse.h"
#include "core/vod/SessionLease.h"
#include "core/vod/VODSession.h"

// The body of one segment answer. It owns a reader of the session's file of
// its own, positioned at the window's start by the body itself, and the TS
// writer, so that the window is muxed in steps without any lock: each
// NextChunk muxes samples in decode order until the piece is full. However
// the segment is reached (in order, after a seek, while other segments of the
// session are cut), the same reader position gives the same bytes.
//
// Decode order is the order of a stable sort by dts of the first sample of
// each track at or after the window's start (found by the positioning), then
// those read after them, audio track first: the fronts of the tracks are
// merged by (dts, found by the positioning, track order). Each track's dts
// never decreases, so the merge gives the sorted order without holding the
// window.
class VODSession::SegmentStream : public Network::IResponseBody {
public:
    struct TrackChoice {
        uint32_t number = 0;
        SampleType type = Video;
        Mpeg2Ts::AudioCoding coding = Mpeg2Ts::AudioCoding::Aac;
    };

    SegmentStream(VODSession* session, SessionLease lease, uint64_t ticket,
                  std::unique_ptr<QELIDemuxer> reader, const std::vector<TrackChoice>& choices,
                  size_t chunkBytes, int64_t number, uint64_t endUs)
        : session(session),
          ticket(ticket),
          lease(std::move(lease)),
          reader(std::move(reader)),
          chunkBytes(chunkBytes),
          number(number),
          endUs(endUs) {
        for (const TrackChoice& choice : choices) {
            tracks.emplace_back();
            tracks.back().number = choice.number;
            tracks.back().type = choice.type;
            // The streams of the kinds the session reads, and no other: the
            // PMT announces nothing that is absent, and without video the
            // clock reference goes on the audio PID.
            if (choice.type == Audio) {
                writer.ConfigureAudio(choice.coding);
            } else {
                writer.ConfigureVideo();
            }
        }
    }

    // Positions the reader at the window's start: each track at its first
    // sample at or after `startUs`. False when the window has no sample at
    // all; else the Content-Length is known when the reader can predict the
    // payload sizes.
    bool Start(uint64_t startUs) {
        // Each track is positioned on its own, so a track that ends before
        // the window cannot leave another unmoved. All are sought before any
        // is read, and the window's bytes are asked for ahead.
        for (Track& track : tracks) {
            track.atEnd = reader->Seek(track.number, startUs) == kDemuxEndOfData;
        }
        reader->WillRead(endUs);
        bool any = false;
        for (Track& track : tracks) {
            if (!track.atEnd) {
                QueueFirstSampleFrom(track, startUs);
            }
            any = any || !track.pending.empty();
        }
        if (any) {
            length = ComputeLength();
        }
        return any;
    }

    int64_t GetLength() const override { return length; }

    bool NextChunk(Network::BodyChunk& chunk) override {
        if (done) {
            return false;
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
        chunk.reserve(chunkBytes + chunkBytes / 2);
        bool windowLeft = true;
        while (chunk.size() < chunkBytes) {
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
            done = true;
            session->SetNextSegment(number + 1, ticket);
        }
        output.SetTarget(nullptr);
        return !done;
    }

    // A player asks for the windows in order: the sizes of the next window's
    // samples are looked up now (for H.264, from the NAL unit headers in the
    // file), while this reply's last bytes travel. The file's movie keeps
    // them, so the next request's Content-Length is known without reading
    // them before its first byte.
    void AfterLastPiece() override {
        if (!done) {
            return;
        }
        std::vector<uint32_t> sizes;
        for (const Track& track : tracks) {
            sizes.clear();
            reader->PeekPayloadSizes(track.number, endUs + kSegmentDurationUs, &sizes);
        }
    }

private:
    struct Pending {
        std::unique_ptr<Sample> sample;
        bool foundFirst = false;  // found by the positioning at the window's start
    };
    struct Track {
        uint32_t number = 0;
        SampleType type = Video;
        std::deque<Pending> pending;  // read, not yet muxed; the front is next
        bool atEnd = false;           // nothing more to read
    };

    // Reads `track` forward, dropping samples before `startUs`, and keeps the
    // first one at or after it; stops at the end of the track.
    void QueueFirstSampleFrom(Track& track, uint64_t startUs) {
        while (!reader->IsEndOfTrack(track.number)) {
            std::unique_ptr<Sample> sample(reader->ReadSample(track.number));
            if (!sample) {
                break;
            }
            if (sample->dts >= startUs) {
                if (sample->type == track.type) {
                    track.pending.push_back({std::move(sample), true});
                }
                return;
            }
        }
        track.atEnd = true;
    }

    // Reads the next sample of `track` unless it is at its end; a sample at
    // or beyond the window's end stays pending, never written.
    void ReadAhead(Track& track) {
        if (track.atEnd || !track.pending.empty()) {
            return;
        }
        std::unique_ptr<Sample> sample;
        if (!reader->IsEndOfTrack(track.number)) {
            sample.reset(reader->ReadSample(track.number));
        }
        if (!sample) {
            track.atEnd = true;
            return;
        }
        if (sample->type != track.type) {
            track.atEnd = true;  // not written, as a sample of another type is not
            return;
        }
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
            // Earlier tracks win ties, as they come first.
            if (front.sample->dts < current.sample->dts ||
                (front.sample->dts == current.sample->dts && front.foundFirst &&
                 !current.foundFirst)) {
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

    // The bytes of the whole segment (its Content-Length), or -1 when a track
    // cannot predict the payload sizes of its samples in the window before reading them.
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
            if (!reader->PeekPayloadSizes(track.number, endUs, &sizes)) {
                return -1;
            }
            for (uint32_t size : sizes) {
                count += stream.PacketsForSample(size, true);
            }
        }
        return static_cast<int64_t>(AP4_Mpeg2TsWriter::SegmentSize(packets[0], packets[1]));
    }

    VODSession* const session;
    const uint64_t ticket;
    const SessionLease lease;  // may hold nothing (see ServeSegment)
    const std::unique_ptr<QELIDemuxer> reader;
    const size_t chunkBytes;
    const int64_t number;
    const uint64_t endUs;

    std::deque<Track> tracks;  // in selectedTracks order
    AP4_Mpeg2TsWriter writer;
    AP4_ChunkByteStream output;
    int64_t length = -1;  // of the whole reply, when known before the first byte
    bool started = false;
    bool done = false;
};

namespace {

// The coding of an audio track that TS carries (see ChooseSegmentFormat).
Mpeg2Ts::AudioCoding TsAudioCoding(const SelectedTrack& track) {
    using Codec = Media::StreamFacts::Codec;
    if (!track.format) {
        return Mpeg2Ts::AudioCoding::Aac;
    }
    const Media::StreamFacts& facts = track.format->facts;
    switch (facts.codec) {
        case Codec::Mp3:
            // MPEG-2 audio's lower sample rates have a stream type of their own.
            return facts.sampleRate != 0 && facts.sampleRate < 32000
                       ? Mpeg2Ts::AudioCoding::Mpeg2Audio
                       : Mpeg2Ts::AudioCoding::Mpeg1Audio;
        case Codec::Ac3:
            return Mpeg2Ts::AudioCoding::Ac3;
        case Codec::Eac3:
            return Mpeg2Ts::AudioCoding::Eac3;
        default:
            return Mpeg2Ts::AudioCoding::Aac;
    }
}

}  // namespace

void VODSession::ServeSegment(Network::IHttpRequest& request) {
    // Throws for a name without a number.
    const int32_t number = ParseSegmentNumber(LastPathComponent(request.GetPath()));

    // A window before the start of the media holds nothing.
    if (number < 0) {
        return SendNotFound(request);
    }
    if (AnswerNotModified(SegmentValidatorOf(number), request)) {
        return;
    }
    const uint64_t start = static_cast<uint64_t>(number) * kSegmentDurationUs;
    const uint64_t end = start + kSegmentDurationUs;

    std::unique_ptr<QELIDemuxer> reader;
    std::vector<SegmentStream::TrackChoice> choices;
    size_t pieceBytes = 0;
    uint64_t ticket = 0;
    CacheValidator validator;
    {
        Platform::MutexLock guard(readLock);
        validator = SegmentValidatorLocked(number);  // of the file the reader reads
        if (!demuxer) {
            return SendNotFound(request);  // closed meanwhile
        }
        ticket = ++latestTicket;
        reader = demuxer->NewReader();
        pieceBytes = chunkBytes;
        for (const SelectedTrack& track : carried) {
            SegmentStream::TrackChoice choice;
            choice.number = track.trackNumber;
            if (track.audio) {
                choice.type = Audio;
                choice.coding = TsAudioCoding(track);
            }
            choices.push_back(choice);
        }
    }
    if (!reader) {
        throw std::runtime_error("Not enough memory to read the segment.");
    }
    // The body keeps the session alive and in use while it is sent. A session
    // of a manager is leased by the request here already, so this lease is a
    // further one (see SessionLease). Without an owner (a caller's own
    // session) the caller keeps it alive.
    SessionLease lease(weak_from_this().lock());
    auto body = std::make_unique<SegmentStream>(this, std::move(lease), ticket, std::move(reader),
                                                choices, pieceBytes, number, end);
    if (!body->Start(start)) {
        SetNextSegment(number, ticket);
        return SendNotFound(request);
    }
    SendMediaBody(std::move(body), request);
    AddValidator(validator, request);
}

void VODSession::SetNextSegment(int64_t number, uint64_t ticket) {
    Platform::MutexLock guard(readLock);
    if (ticket == latestTicket) {
        nextSegment = number;  // the latest request's, as a player reads on from it
    }
}
