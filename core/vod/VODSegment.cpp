// Segment production of VODSession: cuts the decode-time window
// [n * 10 s, (n + 1) * 10 s) out of the open file and answers it as one
// MPEG-2 transport stream built in memory.

#include <algorithm>
#include <deque>
#include <memory>

#include "core/mpegts/AP4_Mpeg2TsWriter.h"
#include "core/mpegts/ap4bytestream/AP4_DataBuffer.h"
#include "core/mpegts/ap4bytestream/AP4_MemoryByteStream.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"
#include "core/vod/MediaResponse.h"
#include "core/vod/VODSession.h"

namespace {

bool EarlierDts(const std::unique_ptr<Sample>& a, const std::unique_ptr<Sample>& b) {
    return a->dts < b->dts;
}

constexpr uint64_t kTsPacketSize = 188;
constexpr uint64_t kTsPayloadRoom = 184;
// Per sample: the largest PES header (19), the access unit delimiter (6), the
// PCR adaptation field of its first packet (8) and the stuffing of a last
// packet that the data do not fill (184).
constexpr uint64_t kPesOverheadBound = 19 + 6 + 8 + kTsPayloadRoom;
// PAT, PMT and the continuity-counter alignment: at most 16 packets per PID.
constexpr uint64_t kTableAndAlignmentBound = 4 * 16 * kTsPacketSize;

// An upper estimate of the TS size of the queued samples before `endUs`, so
// that the output buffer is allocated once instead of growing by copies.
uint64_t EstimateSegmentSize(const std::deque<std::unique_ptr<Sample>>& queue, uint64_t endUs) {
    uint64_t pesBytes = 0;
    for (const std::unique_ptr<Sample>& sample : queue) {
        if (sample->dts >= endUs) {
            break;
        }
        pesBytes += sample->data.GetSize() + kPesOverheadBound;
    }
    return pesBytes / kTsPayloadRoom * kTsPacketSize + kTsPacketSize + kTableAndAlignmentBound;
}

}  // namespace

void VODSession::ServeSegment(Network::IHttpRequest& request) {
    const std::string requestPath = request.GetPath();
    const size_t slash = requestPath.rfind('/');
    const std::string name =
        slash == std::string::npos ? requestPath : requestPath.substr(slash + 1);
    const int32_t number = ParseSegmentNumber(name);  // throws for a name without a number

    // A window before the start of the media holds nothing: answer at once
    // and keep the read position for the player's next sequential request.
    if (number < 0) {
        SendNotFound(request);
    }

    const uint64_t start = static_cast<uint64_t>(number) * kSegmentDurationUs;
    const uint64_t end = start + kSegmentDurationUs;

    if (number != nextSegment) {
        ClearQueue();
        SeekTo(start);
        nextSegment = number;
    }
    for (uint32_t track : selectedTracks) {
        ReadTrackUntil(track, end);
    }
    // Stable: equal decode times keep their arrival order (samples carried
    // over from the previous window, then audio, then video).
    std::stable_sort(sampleQueue.begin(), sampleQueue.end(), EarlierDts);
    WriteSegment(end, request);
}

bool VODSession::SeekTo(uint64_t startUs) {
    // Each track is positioned on its own, so a track that ends before the
    // window (Seek answers "past the end") cannot leave another unmoved and
    // read from its old position to the window.
    for (uint32_t track : selectedTracks) {
        if (demuxer->Seek(track, startUs) == kDemuxEndOfData) {
            continue;
        }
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

void VODSession::ReadTrackUntil(uint32_t track, uint64_t endUs) {
    while (!demuxer->IsEndOfTrack(track)) {
        std::unique_ptr<Sample> sample(demuxer->ReadSample(track));
        if (!sample) {
            return;
        }
        const bool beyondWindow = sample->dts >= endUs;
        sampleQueue.push_back(std::move(sample));
        if (beyondWindow) {
            return;  // stays queued for the next window
        }
    }
}

void VODSession::WriteSegment(uint64_t endUs, Network::IHttpRequest& request) {
    AP4_Ref<AP4_MemoryByteStream> output(new AP4_MemoryByteStream(new AP4_DataBuffer(), true));
    AP4_Mpeg2TsWriter writer;
    if (sampleQueue.empty()) {
        SendNotFound(request);
    }

    const uint64_t estimate = EstimateSegmentSize(sampleQueue, endUs);
    if (estimate <= AP4_MemoryByteStream::kMaxSize) {
        output->GetBuffer()->ResizeStorage(static_cast<uint32_t>(estimate));
    }

    // Both streams always, so every PMT lists audio and video.
    writer.ConfigureAudio();
    writer.ConfigureVideo();
    writer.EmitPat(*output);
    writer.EmitPmt(*output);

    while (!sampleQueue.empty() && sampleQueue.front()->dts < endUs) {
        std::unique_ptr<Sample> sample = std::move(sampleQueue.front());
        sampleQueue.pop_front();

        AP4_MuxSample muxSample;
        muxSample.dts = sample->dts;
        muxSample.ctsDelta =
            sample->pts > sample->dts ? static_cast<uint32_t>(sample->pts - sample->dts) : 0;
        // The payload is shown to the muxer in place, not copied: the sample
        // outlives the call, and the muxer only reads it.
        AP4_DataBuffer payload;
        payload.SetBuffer(reinterpret_cast<uint8_t*>(sample->data.GetData()),
                          sample->data.GetSize());
        payload.SetLength(sample->data.GetSize());

        int32_t result = ResultOk;
        if (sample->type == Audio) {
            result = writer.GetAudioStream()->MuxSample(muxSample, payload, true, *output);
        } else if (sample->type == Video) {
            result = writer.GetVideoStream()->MuxSample(muxSample, payload, true, *output);
        }
        if (result != ResultOk) {
            break;  // what was written so far is still finished and sent
        }
    }
    writer.AlignContinuityCounters(*output);

    AP4_DataBuffer* bytes = output->GetBuffer();
    SendMediaResponse(bytes->GetData(), bytes->GetDataSize(), request);
    ++nextSegment;
}
