/*
 * Produces the tables and the closing padding of a segment, while the sample streams write the
 * media packets between them. The tables describe whichever streams are configured, so
 * configuration comes before EmitPmt. Alignment comes last, since it pads from the packet counters
 * that all earlier writes advanced.
 */
#include "core/mpegts/AP4_Mpeg2TsWriter.h"

#include "core/mpegts/Mpeg2TsFormat.h"
#include "core/mpegts/Mpeg2TsTables.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"

using namespace Mpeg2Ts;

namespace {

constexpr uint32_t kCounterModulus = 16;

bool IsAligned(const AP4_Mpeg2TsStream& stream) {
    return stream.GetContinuityCounter() % kCounterModulus == 0;
}

PmtEntry EntryFor(const AP4_Mpeg2TsSampleStream& stream) {
    PmtEntry entry;
    entry.streamType = stream.GetStreamType();
    entry.pid = stream.GetPid();
    entry.descriptor = stream.GetDescriptor().GetData();
    entry.descriptorSize = stream.GetDescriptor().GetDataSize();
    return entry;
}

}  // namespace

AP4_Mpeg2TsWriter::AP4_Mpeg2TsWriter() : pat(kPidPat), pmt(kPidPmt) {}

AP4_Mpeg2TsWriter::~AP4_Mpeg2TsWriter() = default;

void AP4_Mpeg2TsWriter::ConfigureAudio(AudioCoding coding) {
    // Replacing a stream destroys the old one, so pointers from GetAudioStream must be fetched
    // again.
    audio = std::make_unique<AP4_Mpeg2TsAudioSampleStream>(coding);
}

void AP4_Mpeg2TsWriter::ConfigureVideo() {
    video = std::make_unique<AP4_Mpeg2TsVideoSampleStream>();
}

void AP4_Mpeg2TsWriter::EmitPat(AP4_ByteStream& out) {
    uint8_t payload[kPayloadRoom];
    BuildPatPayload(pmt.GetPid(), payload);
    uint32_t payloadSize = kPayloadRoom;
    pat.WriteTsHeader(true, payloadSize, false, 0, out);
    out.WriteAll(payload, payloadSize);
}

int32_t AP4_Mpeg2TsWriter::EmitPmt(AP4_ByteStream& out) {
    PmtEntry entries[2];
    size_t count = 0;
    if (audio)
        entries[count++] = EntryFor(*audio);
    if (video)
        entries[count++] = EntryFor(*video);
    if (count == 0)
        return ResultNoStreams;
    // The count check above guarantees that audio exists when video does not.
    const uint16_t pcrPid = video ? video->GetPid() : audio->GetPid();

    uint8_t payload[kPayloadRoom];
    // Built before the header is written, so a failure emits nothing and leaves the counter
    // unchanged.
    if (!BuildPmtPayload(pcrPid, entries, count, payload))
        return ResultFailure;  // descriptors too long for one packet
    uint32_t payloadSize = kPayloadRoom;
    pmt.WriteTsHeader(true, payloadSize, false, 0, out);
    out.WriteAll(payload, payloadSize);
    return ResultOk;
}

void AP4_Mpeg2TsWriter::PadWithFillers(Stream& stream, AP4_ByteStream& out) {
    while (!IsAligned(stream)) {
        // A filler is all adaptation field; its PCR of 0 is not the stream clock.
        uint32_t payloadSize = 0;
        // Each header advances the counter by one, which ends the loop: a stream at 5 packets gets
        // 11 fillers.
        stream.WriteTsHeader(false, payloadSize, true, 0, out);
    }
}

void AP4_Mpeg2TsWriter::AlignContinuityCounters(AP4_ByteStream& out) {
    if (video)
        PadWithFillers(*video, out);
    if (audio)
        PadWithFillers(*audio, out);
    while (!IsAligned(pat))
        EmitPat(out);
    while (!IsAligned(pmt)) {
        // A failed EmitPmt does not advance the counter, so without this break the loop would
        // never end.
        if (EmitPmt(out) != ResultOk)
            break;
    }
}

uint64_t AP4_Mpeg2TsWriter::SegmentSize(uint64_t audioPackets, uint64_t videoPackets) {
    // Every PID ends on a multiple of 16 packets; PAT and PMT are written once
    // and then repeated up to 16.
    auto aligned = [](uint64_t packets) {
        // Rounds up to a multiple of 16: 0 stays 0, 1 gives 16, 17 gives 32.
        return (packets + kCounterModulus - 1) / kCounterModulus * kCounterModulus;
    };
    // For 20 audio and 100 video packets: 16 + 16 + 32 + 112 = 176 packets, or 33088 bytes.
    const uint64_t packets =
        aligned(1) + aligned(1) + aligned(audioPackets) + aligned(videoPackets);
    return packets * kPacketSize;
}
