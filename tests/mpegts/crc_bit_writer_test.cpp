/*
 * Pins the checksum and bit packing that transport stream tables and headers rely on, using fixed
 * values worked out by hand. The CRC tests cover a known string, empty input and a complete
 * section; the writer tests cover mixed field widths and running out of room.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TsTestUtil.h"
#include "core/media/BitWriter.h"
#include "core/mpegts/Crc32Mpeg2.h"

using Media::BitWriter;
using Mpeg2Ts::Crc32Mpeg2;

TEST(Crc32Mpeg2, CheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(Crc32Mpeg2(reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0x0376E6E7u);
}

TEST(Crc32Mpeg2, EmptyInputIsTheInitialValue) {
    EXPECT_EQ(Crc32Mpeg2(nullptr, 0), 0xFFFFFFFFu);
}

TEST(Crc32Mpeg2, SectionFollowedByItsCrcLeavesZero) {
    // PAT section bytes table_id .. CRC_32 as the writer sends them.
    const Bytes section = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                           0x00, 0x01, 0xE1, 0x00, 0xE8, 0xF9, 0x5E, 0x7D};
    EXPECT_EQ(Crc32Mpeg2(section.data(), 12), 0xE8F95E7Du);
    // The CRC is stored high byte first and has no final inversion, so running over data plus its
    // own CRC cancels to zero. A receiver can check a section this way without locating the CRC
    // field.
    EXPECT_EQ(Crc32Mpeg2(section.data(), section.size()), 0u);
}

TEST(BitWriter, FieldsMostSignificantBitFirst) {
    uint8_t out[8] = {};
    BitWriter bits(out, sizeof(out));
    bits.WriteBits(0x47, 8);
    bits.WriteBits(0, 1);
    bits.WriteBits(1, 1);
    bits.WriteBits(0, 1);
    bits.WriteBits(0x1102, 13);        // only the low 13 bits count: 0x1102
    bits.WriteBits(0xFFFF'FFFF'0, 4);  // low 4 bits: 0
    bits.WriteBits(0x1'2345'6789, 33);
    bits.WriteBits(0x5, 3);
    // The widths add up to 8+1+1+1+13+4+33+3 = 64 bits, so the buffer is exactly full, which must
    // not count as overflow.
    EXPECT_TRUE(bits.IsByteAligned());
    ASSERT_EQ(bits.BytesWritten(), 8u);
    // 0x47 | 0 1 0 1000100000010 | 0000 | 1 0010 0011 0100 0101 0110 0111 1000 1001 | 101
    const Bytes expected = {0x47, 0x51, 0x02, 0x09, 0x1A, 0x2B, 0x3C, 0x4D};
    EXPECT_EQ(Bytes(out, out + 8), expected);
    EXPECT_FALSE(bits.Overflowed());
}

TEST(BitWriter, WholeBytesAndOverflow) {
    uint8_t out[4] = {};
    BitWriter bits(out, sizeof(out));
    const uint8_t source[] = {1, 2, 3};
    bits.WriteBytes(source, 3);
    bits.Fill(0xFF, 3);  // only one byte fits
    EXPECT_EQ(bits.BytesWritten(), 4u);
    // Three bytes plus a fill of three asks for six in a buffer of four: the part that fits is
    // kept and the flag records the loss.
    EXPECT_TRUE(bits.Overflowed());
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 0xFF}));
}
