#include <gtest/gtest.h>

#include "TsTestUtil.h"
#include "core/mpegts/AP4_Mpeg2TsWriter.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"

namespace {

const Bytes kPcr180000 = {0x00, 0x01, 0x5F, 0x90, 0x7E, 0x00};  // base 180 000, extension 0
const Bytes kAud = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};        // access unit delimiter

Bytes MuxOne(AP4_Mpeg2TsWriter::SampleStream& stream, uint64_t dts, uint32_t ctsDelta,
             const Bytes& data, bool withPcr = true) {
    AP4_MuxSample sample;
    sample.dts = dts;
    sample.ctsDelta = ctsDelta;
    AP4_DataBuffer payload(data.data(), uint32_t(data.size()));
    MemoryOutput out;
    EXPECT_EQ(stream.MuxSample(sample, payload, withPcr, out.stream), ResultOk);
    return out.Contents();
}

// The PES bytes carried by all packets of `ts`.
Bytes Reassemble(const Bytes& ts) {
    Bytes pes;
    for (size_t i = 0; i < ts.size() / 188; ++i) {
        const Bytes payload = PacketPayload(ts, i);
        pes.insert(pes.end(), payload.begin(), payload.end());
    }
    return pes;
}

}  // namespace

TEST(VideoPes, WorkedExample) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureVideo();
    const Bytes data = Pattern(1000);
    const Bytes ts = MuxOne(*writer.GetVideoStream(), 2000000, 66667, data);

    const Bytes pesHeader = {
        0x00, 0x00, 0x01,              // packet_start_code_prefix
        0xE0,                          // stream_id
        0x00, 0x00,                    // PES_packet_length 0 (unbounded video)
        0x84,                          // '10', data_alignment_indicator
        0xC0,                          // PTS_DTS_flags 11
        0x0A,                          // PES_header_data_length 10
        0x31, 0x00, 0x0B, 0xAD, 0x21,  // PTS 186 000
        0x11, 0x00, 0x0B, 0x7E, 0x41,  // DTS 180 000
    };
    const Bytes firstPacket = Join({
        {0x47, 0x41, 0x02, 0x30},  // PUSI, PID 0x102, AF + payload, cc 0
        {0x07, 0x10},              // adaptation_field_length 7, PCR_flag
        kPcr180000,                // PCR = DTS x 300
        pesHeader,                 // 19 bytes
        kAud,                      // first 6 of the 157 data bytes
        Slice(data, 0, 151),
    });
    ASSERT_EQ(ts.size(), 6u * 188);  // 19 + 6 + 1000 = 1025 = 176 + 4 x 184 + 113
    EXPECT_EQ(Slice(ts, 0, 188), firstPacket);
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(ts[i * 188 + 1], 0x01) << "no PUSI after the first packet";
        EXPECT_EQ(PacketCounter(ts, i), i);
    }
    // Last packet: 113 data bytes behind a 71-byte adaptation field.
    EXPECT_EQ(Slice(ts, 5 * 188, 6), (Bytes{0x47, 0x01, 0x02, 0x35, 70, 0x00}));
    EXPECT_EQ(Reassemble(ts), Join({pesHeader, kAud, data}));
}

TEST(AudioPes, WorkedExample) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio();
    const Bytes frame = Pattern(300, 0x40);
    const Bytes ts = MuxOne(*writer.GetAudioStream(), 2000000, 0, frame);
    const Bytes expected = Join({
        {0x47, 0x41, 0x01, 0x30},        // PUSI, PID 0x101, AF + payload, cc 0
        {0x07, 0x10},                    // adaptation_field_length 7, PCR_flag
        kPcr180000,                      // PCR = PTS x 300
        {0x00, 0x00, 0x01, 0xC0},        // start code, stream_id 0xC0
        {0x01, 0x34},                    // PES_packet_length 308
        {0x84, 0x80, 0x05},              // data_alignment, PTS only, header data length 5
        {0x21, 0x00, 0x0B, 0x7E, 0x41},  // PTS 180 000
        Slice(frame, 0, 162),
        {0x47, 0x01, 0x01, 0x31},  // PID 0x101, AF + payload, cc 1
        {0x2D, 0x00},              // adaptation_field_length 45, no flags
        Repeat(0xFF, 44),          // stuffing
        Slice(frame, 162, 138),
    });
    EXPECT_EQ(ts, expected);
}

TEST(AudioPes, PresentationDelayMovesThePtsButNotThePcr) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio();
    const Bytes ts = MuxOne(*writer.GetAudioStream(), 2000000, 40000, Pattern(300, 0x40));
    EXPECT_EQ(Slice(ts, 6, 6), kPcr180000);                              // PCR at the dts
    EXPECT_EQ(Slice(ts, 18, 3), (Bytes{0x84, 0x80, 0x05}));              // still PTS only
    EXPECT_EQ(Slice(ts, 21, 5), (Bytes{0x21, 0x00, 0x0B, 0x9A, 0x61}));  // PTS 183 600
}

TEST(AudioPes, WithoutPcrUsesTheFullFirstPacket) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio();
    const Bytes frame = Pattern(300);
    const Bytes ts = MuxOne(*writer.GetAudioStream(), 2000000, 0, frame, false);
    ASSERT_EQ(ts.size(), 2u * 188);
    EXPECT_EQ(Slice(ts, 0, 4), (Bytes{0x47, 0x41, 0x01, 0x10}));              // payload only
    EXPECT_EQ(Slice(ts, 188, 6), (Bytes{0x47, 0x01, 0x01, 0x31, 53, 0x00}));  // 130 data bytes
    EXPECT_EQ(Reassemble(ts).size(), 314u);
}

TEST(VideoPes, ZeroCtsDeltaWritesEqualPtsAndDts) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureVideo();
    const Bytes ts = MuxOne(*writer.GetVideoStream(), 2000000, 0, Pattern(10));
    const Bytes timestamps = {
        0x31, 0x00, 0x0B, 0x7E, 0x41,  // PTS 180 000
        0x11, 0x00, 0x0B, 0x7E, 0x41,  // DTS 180 000
    };
    const Bytes pes = Reassemble(ts);
    EXPECT_EQ(Slice(pes, 7, 1), Bytes{0xC0});
    EXPECT_EQ(Slice(pes, 9, 10), timestamps);
}

TEST(VideoPes, OnePacketBoundary) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureVideo();
    auto& video = *writer.GetVideoStream();
    // 151 bytes + 6 delimiter + 19 header = 176: exactly the room beside a PCR.
    const Bytes exact = MuxOne(video, 0, 0, Pattern(151));
    ASSERT_EQ(exact.size(), 188u);
    EXPECT_EQ(exact[187], 150);
    // One byte more: the last byte alone in a second packet.
    const Bytes over = MuxOne(video, 0, 0, Pattern(152));
    ASSERT_EQ(over.size(), 2u * 188);
    const Bytes second = Join({
        {0x47, 0x01, 0x02, 0x32},  // cc 2 (third packet on this PID)
        {0xB6, 0x00},              // adaptation_field_length 182, no flags
        Repeat(0xFF, 181),         // stuffing
        {151},                     // the last data byte
    });
    EXPECT_EQ(Slice(over, 188, 188), second);
}

TEST(SamplePes, EmptyPayloads) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureVideo();
    writer.ConfigureAudio();
    const Bytes video = MuxOne(*writer.GetVideoStream(), 2000000, 0, {});
    const Bytes expectedVideo = Join({
        {0x47, 0x41, 0x02, 0x30},
        {0x9E, 0x10},  // adaptation_field_length 158, PCR_flag
        kPcr180000,
        Repeat(0xFF, 151),  // 184 - 25 - 8 stuffing bytes
        {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84, 0xC0, 0x0A},
        {0x31, 0x00, 0x0B, 0x7E, 0x41, 0x11, 0x00, 0x0B, 0x7E, 0x41},
        kAud,
    });
    EXPECT_EQ(video, expectedVideo);

    const Bytes audio = MuxOne(*writer.GetAudioStream(), 2000000, 0, {});
    const Bytes expectedAudio = Join({
        {0x47, 0x41, 0x01, 0x30},
        {0xA9, 0x10},  // adaptation_field_length 169, PCR_flag
        kPcr180000,
        Repeat(0xFF, 162),                                       // 184 - 14 - 8 stuffing bytes
        {0x00, 0x00, 0x01, 0xC0, 0x00, 0x08, 0x84, 0x80, 0x05},  // PES_packet_length 8
        {0x21, 0x00, 0x0B, 0x7E, 0x41},
    });
    EXPECT_EQ(audio, expectedAudio);
}

TEST(SamplePes, TimestampsWrapAt33Bits) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio();
    MemoryOutput out;
    const uint8_t byte = 0xAA;
    const uint64_t wrapped = (uint64_t{1} << 33) + 5;
    ASSERT_EQ(
        writer.GetAudioStream()->PacketizePes(&byte, 1, wrapped, false, wrapped, true, out.stream),
        ResultOk);
    const Bytes ts = out.Contents();
    EXPECT_EQ(Slice(ts, 6, 6), (Bytes{0x00, 0x00, 0x00, 0x02, 0xFE, 0x00}));  // PCR base 5
    const Bytes pes = Reassemble(ts);
    EXPECT_EQ(Slice(pes, 9, 5), (Bytes{0x21, 0x00, 0x01, 0x00, 0x0B}));  // PTS 5
}

TEST(SamplePes, NinetyKilohertzConversion) {
    struct Case {
        uint64_t time;
        uint32_t timescale;
        uint64_t want;
    } cases[] = {
        {0, 1000000, 0},
        {2000000, 1000000, 180000},
        {2066667, 1000000, 186000},  // 186 000.03
        {5, 1000000, 0},             // 0.45
        {6, 1000000, 1},             // 0.54
        {50, 1000000, 5},            // 4.5: halves go up
        {11111, 1000000, 1000},      // 999.99
        {1, 1000, 90},
        {12345, 90000, 12345},
        {7, 0, 0},                                 // no timescale
        {36000000000ull, 1000000, 3240000000ull},  // ten hours
    };
    for (const Case& c : cases)
        EXPECT_EQ(AP4_Mpeg2TsSampleStream::To90kHz(c.time, c.timescale), c.want)
            << c.time << " @ " << c.timescale;
}

TEST(VideoPes, CtsDeltaIsSigned) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureVideo();
    // 0xFFFFFFFF is -1 us: PTS = 90 kHz of 1 999 999 us = 179 999.91 -> 180 000.
    const Bytes pes = Reassemble(MuxOne(*writer.GetVideoStream(), 2000000, 0xFFFFFFFFu, {}));
    EXPECT_EQ(Slice(pes, 9, 5), (Bytes{0x31, 0x00, 0x0B, 0x7E, 0x41}));
}

// Memory streams get each PES built in place, other streams packet by packet:
// the bytes must be the same for every size around the packet boundaries.
TEST(SamplePes, InPlaceAndStreamedPacketsAreTheSame) {
    const uint32_t sizes[] = {0,   1,   150, 151, 152, 157, 158, 162, 163,  164,
                              165, 170, 171, 176, 177, 184, 341, 342, 1000, 20000};
    for (bool video : {false, true}) {
        for (bool withPcr : {false, true}) {
            for (uint32_t size : sizes) {
                SCOPED_TRACE(testing::Message()
                             << (video ? "video " : "audio ") << size << (withPcr ? " pcr" : ""));
                AP4_Mpeg2TsWriter inPlaceWriter, streamedWriter;
                const Bytes data = Pattern(size, 3);
                AP4_DataBuffer payload(data.data(), size);
                AP4_MuxSample sample;
                sample.dts = 1234567;
                sample.ctsDelta = 40000;
                MemoryOutput memory;
                VectorByteStream other;
                for (int repeat = 0; repeat < 2; ++repeat) {  // counters carry on
                    if (video) {
                        inPlaceWriter.ConfigureVideo();
                        streamedWriter.ConfigureVideo();
                    }
                    auto* a = video ? inPlaceWriter.GetVideoStream() : nullptr;
                    auto* b = video ? streamedWriter.GetVideoStream() : nullptr;
                    if (!video) {
                        if (!inPlaceWriter.GetAudioStream()) {
                            inPlaceWriter.ConfigureAudio();
                            streamedWriter.ConfigureAudio();
                        }
                        a = inPlaceWriter.GetAudioStream();
                        b = streamedWriter.GetAudioStream();
                    }
                    ASSERT_EQ(a->MuxSample(sample, payload, withPcr, memory.stream), ResultOk);
                    ASSERT_EQ(b->MuxSample(sample, payload, withPcr, other), ResultOk);
                }
                const Bytes ts = memory.Contents();
                EXPECT_EQ(ts, other.bytes);
                EXPECT_EQ(ts.size() % 188, 0u);
            }
        }
    }
}

// A PES that would cross the 64 MiB cap of a memory stream is written write by
// write up to the cap, as on any stream: two whole packets, then the head of
// the third (header and adaptation field), whose data no longer fit.
TEST(SamplePes, PesCrossingTheStreamCapIsTruncatedAtTheCap) {
    constexpr uint32_t kCap = 64 * 1024 * 1024;
    MemoryOutput out;
    const uint32_t fill = kCap - 2 * 188 - 100;  // room for two whole packets and a bit
    out.stream.GetBuffer()->SetLength(fill);
    ASSERT_EQ(out.stream.Seek(fill), ResultOk);
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureAudio();
    const Bytes frame = Pattern(500);  // 514 bytes of PES: three packets
    AP4_DataBuffer payload(frame.data(), uint32_t(frame.size()));
    AP4_MuxSample sample;
    EXPECT_EQ(writer.GetAudioStream()->MuxSample(sample, payload, true, out.stream), ResultOk);
    const AP4_DataBuffer& buffer = *out.stream.GetBuffer();
    // Third packet: 154 data bytes behind a 34-byte head.
    EXPECT_EQ(buffer.GetDataSize(), fill + 2 * 188u + 34);
    EXPECT_EQ(buffer.GetData()[fill], 0x47);
    EXPECT_EQ(buffer.GetData()[fill + 188], 0x47);
    EXPECT_EQ(buffer.GetData()[fill + 2 * 188], 0x47);
    EXPECT_EQ(writer.GetAudioStream()->GetContinuityCounter(), 3u);  // the third was counted
}

// Every audio coding sends the frame as given behind a PTS-only header; AC-3
// and E-AC-3 go on private_stream_1. PacketsForSample counts what is written.
TEST(AudioPes, CodingsSetTheStreamIdOnly) {
    using Coding = AP4_Mpeg2TsWriter::AudioCoding;
    const struct {
        Coding coding;
        uint8_t streamId;
    } cases[] = {{Coding::Aac, 0xC0},
                 {Coding::Mpeg1Audio, 0xC0},
                 {Coding::Mpeg2Audio, 0xC0},
                 {Coding::Ac3, 0xBD},
                 {Coding::Eac3, 0xBD}};
    for (const auto& c : cases) {
        for (uint32_t size : {0u, 162u, 163u, 300u, 1536u, 4096u}) {
            SCOPED_TRACE(testing::Message() << int(c.coding) << " " << size);
            AP4_Mpeg2TsWriter writer;
            writer.ConfigureAudio(c.coding);
            const Bytes frame = Pattern(size, 0x40);
            const Bytes ts = MuxOne(*writer.GetAudioStream(), 2000000, 0, frame);
            const uint32_t length = size + 8;  // PES_packet_length
            const Bytes header = Join({
                {0x00, 0x00, 0x01, c.streamId},           // start code, stream_id
                {uint8_t(length >> 8), uint8_t(length)},  // PES_packet_length
                {0x84, 0x80, 0x05},                       // PTS only, header data length 5
                {0x21, 0x00, 0x0B, 0x7E, 0x41},           // PTS 180 000
            });
            EXPECT_EQ(Reassemble(ts), Join({header, frame}));
            EXPECT_EQ(ts.size(), writer.GetAudioStream()->PacketsForSample(size, true) * 188);
        }
    }
}
