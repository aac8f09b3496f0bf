#include <gtest/gtest.h>

#include "TsTestUtil.h"
#include "core/mpegts/AP4_Mpeg2TsWriter.h"
#include "core/mpegts/Crc32Mpeg2.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"

TEST(Pat, PacketBytes) {
    AP4_Mpeg2TsWriter writer;
    MemoryOutput out;
    writer.EmitPat(out.stream);
    writer.EmitPat(out.stream);
    const Bytes section = {
        0x00,                    // pointer_field
        0x00,                    // table_id: PAT
        0xB0, 0x0D,              // syntax 1, '0', reserved, section_length 13
        0x00, 0x01,              // transport_stream_id 1
        0xC1,                    // reserved, version 0, current_next 1
        0x00, 0x00,              // section_number, last_section_number
        0x00, 0x01,              // program_number 1
        0xE1, 0x00,              // reserved, program_map_PID 0x100
        0xE8, 0xF9, 0x5E, 0x7D,  // CRC_32
    };
    const Bytes expected = Join({
        {0x47, 0x40, 0x00, 0x10},
        section,
        Repeat(0xFF, 167),  // first packet, cc 0
        {0x47, 0x40, 0x00, 0x11},
        section,
        Repeat(0xFF, 167),  // second packet, cc 1
    });
    EXPECT_EQ(out.Contents(), expected);
}

TEST(Pmt, BothStreams) {
    AP4_Mpeg2TsWriter writer;
    writer.ConfigureVideo();  // the order of configuration does not matter
    writer.ConfigureAudio();
    MemoryOutput out;
    ASSERT_EQ(writer.EmitPmt(out.stream), ResultOk);
    const Bytes expected = Join({
        {0x47, 0x41, 0x00, 0x10},        // PUSI, PID 0x100, payload only, cc 0
        {0x00},                          // pointer_field
        {0x02},                          // table_id: PMT
        {0xB0, 0x17},                    // section_length 23
        {0x00, 0x01},                    // program_number 1
        {0xC1, 0x00, 0x00},              // version 0, current_next 1, section numbers 0
        {0xE1, 0x02},                    // PCR_PID 0x102
        {0xF0, 0x00},                    // program_info_length 0
        {0x0F, 0xE1, 0x01, 0xF0, 0x00},  // AAC/ADTS on 0x101, no descriptors
        {0x1B, 0xE1, 0x02, 0xF0, 0x00},  // H.264 on 0x102, no descriptors
        {0x24, 0xE1, 0xFD, 0xD0},        // CRC_32
        Repeat(0xFF, 157),
    });
    EXPECT_EQ(out.Contents(), expected);
}

TEST(Pmt, SingleStream) {
    struct Case {
        const char* name;
        bool audio;
        bool video;
        Bytes entry;  // the one stream entry
        Bytes pcrPid;
    } cases[] = {
        {"video only", false, true, {0x1B, 0xE1, 0x02, 0xF0, 0x00}, {0xE1, 0x02}},
        {"audio only", true, false, {0x0F, 0xE1, 0x01, 0xF0, 0x00}, {0xE1, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AP4_Mpeg2TsWriter writer;
        if (c.audio)
            writer.ConfigureAudio();
        if (c.video)
            writer.ConfigureVideo();
        MemoryOutput out;
        ASSERT_EQ(writer.EmitPmt(out.stream), ResultOk);
        const Bytes ts = out.Contents();
        ASSERT_EQ(ts.size(), 188u);
        const Bytes section = Join({
            {0x02},              // table_id
            {0xB0, 0x12},        // section_length 18
            {0x00, 0x01},        // program_number 1
            {0xC1, 0x00, 0x00},  // version, current_next, section numbers
            c.pcrPid,            // PCR_PID
            {0xF0, 0x00},        // program_info_length 0
            c.entry,
        });
        EXPECT_EQ(Slice(ts, 0, 5), (Bytes{0x47, 0x41, 0x00, 0x10, 0x00}));
        EXPECT_EQ(Slice(ts, 5, section.size()), section);
        // The CRC behind the section: the whole section then checks to zero.
        EXPECT_EQ(Mpeg2Ts::Crc32Mpeg2(ts.data() + 5, section.size() + 4), 0u);
        EXPECT_EQ(Slice(ts, 5 + 21, 188 - 26), Repeat(0xFF, 162));
    }
}

TEST(Pmt, NoStreamsWritesNothing) {
    AP4_Mpeg2TsWriter writer;
    MemoryOutput out;
    EXPECT_EQ(writer.EmitPmt(out.stream), ResultNoStreams);
    EXPECT_TRUE(out.Contents().empty());
    EXPECT_EQ(writer.GetPmtStream().GetContinuityCounter(), 0u);
}

// Each audio coding's PMT, alone and beside H.264. The CRCs were computed apart
// from the muxer (bitwise CRC-32/MPEG-2), so the table checks the CRC code too.
TEST(Pmt, AudioCodings) {
    using Coding = AP4_Mpeg2TsWriter::AudioCoding;
    const Bytes ac3 = {0x05, 0x04, 'A', 'C', '-', '3'};  // registration_descriptor
    const Bytes eac3 = {0x05, 0x04, 'E', 'A', 'C', '3'};
    const Bytes h264 = {0x1B, 0xE1, 0x02, 0xF0, 0x00};
    struct Case {
        const char* name;
        Coding coding;
        bool video;
        Bytes streams;  // from section_length's low byte to the last entry
        Bytes crc;
    } cases[] = {
        {"mpeg-1 audio",
         Coding::Mpeg1Audio,
         false,
         {0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF0, 0x00, 0x03, 0xE1, 0x01, 0xF0, 0x00},
         {0x8D, 0xFF, 0x34, 0x11}},
        {"mpeg-2 audio",
         Coding::Mpeg2Audio,
         false,
         {0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF0, 0x00, 0x04, 0xE1, 0x01, 0xF0, 0x00},
         {0x76, 0x1C, 0x1F, 0x05}},
        {"ac-3",
         Coding::Ac3,
         false,
         Join({{0x18, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF0, 0x00},
               {0x81, 0xE1, 0x01, 0xF0, 0x06},
               ac3}),
         {0x66, 0xF6, 0x19, 0x44}},
        {"e-ac-3",
         Coding::Eac3,
         false,
         Join({{0x18, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF0, 0x00},
               {0x87, 0xE1, 0x01, 0xF0, 0x06},
               eac3}),
         {0x0B, 0xA0, 0x81, 0xDB}},
        {"mpeg-1 audio + h264",
         Coding::Mpeg1Audio,
         true,
         Join({{0x17, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x02, 0xF0, 0x00},
               {0x03, 0xE1, 0x01, 0xF0, 0x00},
               h264}),
         {0x38, 0xA0, 0x32, 0xC6}},
        {"mpeg-2 audio + h264",
         Coding::Mpeg2Audio,
         true,
         Join({{0x17, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x02, 0xF0, 0x00},
               {0x04, 0xE1, 0x01, 0xF0, 0x00},
               h264}),
         {0xB6, 0x10, 0x75, 0x2A}},
        {"ac-3 + h264",
         Coding::Ac3,
         true,
         Join({{0x1D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x02, 0xF0, 0x00},
               {0x81, 0xE1, 0x01, 0xF0, 0x06},
               ac3,
               h264}),
         {0xD0, 0xB5, 0xA1, 0xA8}},
        {"e-ac-3 + h264",
         Coding::Eac3,
         true,
         Join({{0x1D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x02, 0xF0, 0x00},
               {0x87, 0xE1, 0x01, 0xF0, 0x06},
               eac3,
               h264}),
         {0xCB, 0xA1, 0x08, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AP4_Mpeg2TsWriter writer;
        writer.ConfigureAudio(c.coding);
        if (c.video)
            writer.ConfigureVideo();
        MemoryOutput out;
        ASSERT_EQ(writer.EmitPmt(out.stream), ResultOk);
        const Bytes section = Join({{0x02, 0xB0}, c.streams, c.crc});
        const Bytes expected = Join({
            {0x47, 0x41, 0x00, 0x10, 0x00},  // PMT packet header, pointer_field
            section,
            Repeat(0xFF, 184 - 1 - section.size()),
        });
        EXPECT_EQ(out.Contents(), expected);
    }
}
