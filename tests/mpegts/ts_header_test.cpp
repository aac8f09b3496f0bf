#include <gtest/gtest.h>

#include "TsTestUtil.h"
#include "core/mpegts/AP4_Mpeg2TsStream.h"

namespace {

// Writes one header on a fresh PID-0x102 stream and returns its bytes; `payloadSize` is updated.
Bytes HeaderFor(uint32_t& payloadSize, bool withPcr, uint64_t pcr, bool payloadStart = true) {
    AP4_Mpeg2TsStream stream(0x102);
    MemoryOutput out;
    stream.WriteTsHeader(payloadStart, payloadSize, withPcr, pcr, out.stream);
    return out.Contents();
}

}  // namespace

TEST(TsHeader, FullPayloadHasNoAdaptationField) {
    uint32_t payload = 184;
    EXPECT_EQ(HeaderFor(payload, false, 0), (Bytes{0x47, 0x41, 0x02, 0x10}));
    EXPECT_EQ(payload, 184u);
}

TEST(TsHeader, PcrBytes) {
    uint32_t payload = 176;
    // 27 MHz value 180 000 x 300 + 299: base 180 000, extension 299.
    const Bytes header = HeaderFor(payload, true, 180000ull * 300 + 299);
    const Bytes expected = {
        0x47, 0x41, 0x02, 0x30,              // sync, PUSI + PID, AF + payload, cc 0
        0x07,                                // adaptation_field_length 7: fills the packet exactly
        0x10,                                // PCR_flag
        0x00, 0x01, 0x5F, 0x90, 0x7F, 0x2B,  // base 0x2BF20, reserved 111111, ext 0x12B
    };
    EXPECT_EQ(header, expected);
    EXPECT_EQ(payload, 176u);
}

TEST(TsHeader, PcrBaseKeeps33Bits) {
    uint32_t payload = 176;
    // Base 2^33 - 1: all 33 bits set, extension 0.
    const Bytes header = HeaderFor(payload, true, ((1ull << 33) - 1) * 300);
    EXPECT_EQ(Slice(header, 6, 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x00}));
}

TEST(TsHeader, FillerPacket) {
    uint32_t payload = 0;
    const Bytes header = HeaderFor(payload, true, 0, false);
    const Bytes expected = Join({
        {0x47, 0x01, 0x02, 0x30},              // no PUSI, PID 0x102, AF + payload, cc 0
        {0xB7},                                // adaptation_field_length 183
        {0x10},                                // PCR_flag
        {0x00, 0x00, 0x00, 0x00, 0x7E, 0x00},  // PCR 0
        Repeat(0xFF, 176),                     // stuffing
    });
    EXPECT_EQ(header, expected);
    EXPECT_EQ(payload, 0u);
}

// Every payload size from 0 to 184, with and without PCR: the header and the
// adaptation field plus the (possibly reduced) payload make exactly 188 bytes.
TEST(TsHeader, AdaptationFieldStuffingForEveryPayloadSize) {
    for (bool withPcr : {false, true}) {
        const uint32_t room = withPcr ? 176 : 184;
        for (uint32_t asked = 0; asked <= 184; ++asked) {
            SCOPED_TRACE(testing::Message() << "payload " << asked << " pcr " << withPcr);
            uint32_t payload = asked;
            const uint64_t pcr = 12345ull * 300 + 7;
            const Bytes header = HeaderFor(payload, withPcr, pcr);
            ASSERT_EQ(payload, std::min(asked, room));
            ASSERT_EQ(header.size() + payload, 188u);

            const uint32_t adaptation = 184 - payload;
            Bytes expected = {0x47, 0x41, 0x02, uint8_t(adaptation == 0 ? 0x10 : 0x30)};
            if (adaptation >= 1)
                expected.push_back(uint8_t(adaptation - 1));  // adaptation_field_length
            if (adaptation >= 2)
                expected.push_back(withPcr ? 0x10 : 0x00);  // flags
            if (withPcr) {
                // base 12345 = 0x3039, reserved 111111, extension 7.
                const Bytes pcrBytes = {0x00, 0x00, 0x18, 0x1C, 0xFE, 0x07};
                expected.insert(expected.end(), pcrBytes.begin(), pcrBytes.end());
            }
            expected.resize(188 - payload, 0xFF);  // stuffing bytes
            ASSERT_EQ(header, expected);
        }
    }
}

TEST(TsHeader, ContinuityCounterWrapsWhileTheCountGrows) {
    AP4_Mpeg2TsStream stream(0x101);
    MemoryOutput out;
    for (int i = 0; i < 17; ++i) {
        uint32_t payload = 184;
        stream.WriteTsHeader(false, payload, false, 0, out.stream);
    }
    const Bytes headers = out.Contents();
    ASSERT_EQ(headers.size(), 17u * 4);
    EXPECT_EQ(headers[15 * 4 + 3], 0x1F);  // cc 15
    EXPECT_EQ(headers[16 * 4 + 3], 0x10);  // cc 0 again
    EXPECT_EQ(stream.GetContinuityCounter(), 17u);
}
