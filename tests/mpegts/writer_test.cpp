/*
 * Checks that AlignContinuityCounters brings the 4-bit continuity counter of each PID in use back
 * to a multiple of 16 by appending packets. Each test muxes into a MemoryOutput, calls the
 * alignment last, then inspects the result as 188-byte packets. The counters live in the writer
 * and its streams, so every scenario builds a fresh writer. Tables are topped up by repeating
 * them, video by filler packets that carry no sample.
 */
#include <gtest/gtest.h>

#include "TsTestUtil.h"
#include "core/mpegts/AP4_Mpeg2TsWriter.h"

namespace {

// Muxes `count` one-packet samples (empty payloads) on the video stream.
void MuxSinglePacketVideo(AP4_Mpeg2TsWriter& writer, int count, AP4_ByteStream& out) {
    AP4_DataBuffer empty;
    for (int i = 0; i < count; ++i) {
        AP4_MuxSample sample;
        sample.dts = uint64_t(i) * 40000;
        writer.GetVideoStream()->MuxSample(sample, empty, true, out);
    }
}

Bytes Filler(uint8_t counter) {
    // The parts must add up to one packet: 4 header bytes, 2 for length and flags, 6 of PCR and
    // 176 of stuffing make 188. The length byte 183 counts everything after itself: 1 + 6 + 176.
    return Join({
        {0x47, 0x01, 0x02, uint8_t(0x30 | counter)},  // no PUSI, PID 0x102, AF only
        {0xB7, 0x10},                                 // adaptation_field_length 183, PCR_flag
        {0x00, 0x00, 0x00, 0x00, 0x7E, 0x00},         // PCR 0
        Repeat(0xFF, 176),
    });
}

}  // namespace

TEST(ContinuityAlignment, EmptySegmentHas16PatsAnd16Pmts) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio();
    writer.ConfigureVideo();
    MemoryOutput out;
    writer.EmitPat(out.stream);
    writer.EmitPmt(out.stream);
    writer.AlignContinuityCounters(out.stream);
    const Bytes ts = out.Contents();
    // Fatal on mismatch, because the checks below index up to packet 31.
    ASSERT_EQ(ts.size(), 32u * 188);
    // PAT, PMT, then 15 more PATs, then 15 more PMTs.
    EXPECT_EQ(PacketPid(ts, 0), 0x000);
    EXPECT_EQ(PacketPid(ts, 1), 0x100);
    for (size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(PacketPid(ts, 2 + i), 0x000);
        EXPECT_EQ(PacketCounter(ts, 2 + i), i + 1);
        EXPECT_EQ(PacketPid(ts, 17 + i), 0x100);
        EXPECT_EQ(PacketCounter(ts, 17 + i), i + 1);
    }
    // The repeats are the same tables.
    EXPECT_EQ(Slice(ts, 16 * 188 + 4, 184), Slice(ts, 4, 184));
    // Skips the 4-byte header, since the counter in it differs between repeats.
    EXPECT_EQ(Slice(ts, 31 * 188 + 4, 184), Slice(ts, 188 + 4, 184));
    // No sample was muxed, so both streams are already aligned at 0 and get no filler.
    EXPECT_EQ(writer.GetVideoStream()->GetContinuityCounter(), 0u);
    EXPECT_EQ(writer.GetAudioStream()->GetContinuityCounter(), 0u);
}

TEST(ContinuityAlignment, WriterWithoutStreamsRepeatsOnlyThePat) {
    AP4_Mpeg2TsWriter writer;
    MemoryOutput out;
    writer.EmitPat(out.stream);
    writer.AlignContinuityCounters(out.stream);
    EXPECT_EQ(out.Contents().size(), 16u * 188);
}

TEST(ContinuityAlignment, FillersTopUpTheVideoPid) {
    struct Case {
        int packets;
        // Fillers are (16 - packets % 16) % 16: 17 packets leave a remainder of 1 and need 15,
        // while 32 leave none.
        size_t fillers;
    } cases[] = {{17, 15}, {32, 0}, {1, 15}, {16, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packets);
        AP4_Mpeg2TsWriter writer;
        writer.ConfigureVideo();
        // Samples go to their own output, so the tail holds only what the alignment wrote.
        MemoryOutput samples;
        MuxSinglePacketVideo(writer, c.packets, samples.stream);
        MemoryOutput tail;
        writer.AlignContinuityCounters(tail.stream);
        const Bytes ts = tail.Contents();
        ASSERT_EQ(ts.size(), c.fillers * 188);
        for (size_t i = 0; i < c.fillers; ++i)
            EXPECT_EQ(Slice(ts, i * 188, 188), Filler(uint8_t((c.packets + i) % 16)));
        EXPECT_EQ(writer.GetVideoStream()->GetContinuityCounter() % 16, 0u);
    }
}

TEST(ContinuityAlignment, VideoFillersThenAudioThenTables) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio();
    writer.ConfigureVideo();
    MemoryOutput out;
    writer.EmitPat(out.stream);
    writer.EmitPmt(out.stream);
    MuxSinglePacketVideo(writer, 14, out.stream);
    AP4_MuxSample sample;
    AP4_DataBuffer frame;
    writer.GetAudioStream()->MuxSample(sample, frame, true, out.stream);
    const size_t before = out.Contents().size() / 188;  // 2 + 14 + 1
    writer.AlignContinuityCounters(out.stream);
    const Bytes ts = out.Contents();
    // 14 video packets need 2 more; the single audio, PAT and PMT packets need 15 each. With the
    // 17 before, that makes 64, or 16 for each of the four PIDs.
    ASSERT_EQ(ts.size() / 188, before + 2 + 15 + 15 + 15);
    size_t index = before;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(PacketPid(ts, index++), 0x102);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(PacketPid(ts, index++), 0x101);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(PacketPid(ts, index++), 0x000);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(PacketPid(ts, index++), 0x100);
}
