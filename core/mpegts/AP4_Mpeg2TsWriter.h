#pragma once

#include <cstdint>
#include <memory>

#include "core/mpegts/AP4_Mpeg2TsAudioSampleStream.h"
#include "core/mpegts/AP4_Mpeg2TsSampleStream.h"
#include "core/mpegts/AP4_Mpeg2TsStream.h"
#include "core/mpegts/AP4_Mpeg2TsVideoSampleStream.h"
#include "core/mpegts/ap4bytestream/AP4_ByteStream.h"

// Writes the MPEG-2 transport stream of one HLS segment: PAT (PID 0), PMT
// (PID 0x100) and up to two elementary streams, audio on 0x101 (AAC/ADTS,
// MPEG-1/2 audio, AC-3 or E-AC-3) and H.264 on 0x102 (also the PCR_PID). A new writer, all counters
// at 0, is made per segment; use: ConfigureAudio/ConfigureVideo, EmitPat, EmitPmt, MuxSample on the
// sample streams in decode order, AlignContinuityCounters.
//
// Output errors of the byte stream are not looked at (a capped memory stream
// then holds a truncated segment). Not thread-safe; one segment per writer.
class AP4_Mpeg2TsWriter {
public:
    using Stream = AP4_Mpeg2TsStream;
    using SampleStream = AP4_Mpeg2TsSampleStream;
    using AudioCoding = Mpeg2Ts::AudioCoding;

    AP4_Mpeg2TsWriter();
    AP4_Mpeg2TsWriter(const AP4_Mpeg2TsWriter&) = delete;
    AP4_Mpeg2TsWriter& operator=(const AP4_Mpeg2TsWriter&) = delete;
    ~AP4_Mpeg2TsWriter();

    // Create (or replace) the audio / video sample stream, counter 0. The
    // coding only changes the PMT entry and the PES stream_id: PMT and PES
    // stay one packet's worth of header each, so SegmentSize holds for all.
    void ConfigureAudio(AudioCoding coding = AudioCoding::Aac);
    void ConfigureVideo();
    // Null until configured; owned by the writer.
    SampleStream* GetAudioStream() { return audio.get(); }
    SampleStream* GetVideoStream() { return video.get(); }
    Stream& GetPatStream() { return pat; }
    Stream& GetPmtStream() { return pmt; }

    // Writes one PAT packet.
    void EmitPat(AP4_ByteStream& out);
    // Writes one PMT packet listing audio before video. ResultNoStreams, nothing
    // written, when no sample stream is configured.
    int32_t EmitPmt(AP4_ByteStream& out);
    // Brings every PID to a packet count that is a multiple of 16 (filler
    // packets with a zero PCR on the sample streams, repeated PAT and PMT), so
    // that the continuity counters run on across segments that each start at 0.
    void AlignContinuityCounters(AP4_ByteStream& out);

    // The bytes of a whole segment: one PAT, one PMT, `audioPackets` and
    // `videoPackets` packets of the sample streams, then the alignment.
    static uint64_t SegmentSize(uint64_t audioPackets, uint64_t videoPackets);

private:
    void PadWithFillers(Stream& stream, AP4_ByteStream& out);

    Stream pat;
    Stream pmt;
    std::unique_ptr<AP4_Mpeg2TsAudioSampleStream> audio;
    std::unique_ptr<AP4_Mpeg2TsVideoSampleStream> video;
};
