// Known-answer tests of the byte formats the demuxer writes: ADTS headers
// from AudioSpecificConfigs, Annex-B access units from avcC records, and the
// media-time conversions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/media/AacConfig.h"
#include "core/media/AvcConfig.h"
#include "core/media/BitWriter.h"
#include "core/media/MediaTime.h"

namespace {

using namespace Media;

std::vector<uint8_t> Bytes(const DataBuffer& buffer) {
    const auto* data = reinterpret_cast<const uint8_t*>(buffer.GetData());
    return std::vector<uint8_t>(data, data + buffer.GetSize());
}

TEST(MediaBitWriter, WritesMostSignificantBitFirstAndStopsAtTheEnd) {
    std::vector<uint8_t> bytes(3);
    BitWriter writer(bytes.data(), 2);
    writer.WriteBits(0x5, 3);    // 101
    writer.WriteBits(0x1FF, 9);  // 1 1111 1111
    writer.WriteBits(0x2, 4);    // 0010
    EXPECT_FALSE(writer.Overflowed());
    EXPECT_EQ(0xBF, bytes[0]);
    EXPECT_EQ(0xF2, bytes[1]);
    writer.WriteBits(1, 1);
    EXPECT_TRUE(writer.Overflowed());
    EXPECT_EQ(0, bytes[2]);
}

struct AscCase {
    const char* what;
    std::vector<uint8_t> asc;
    bool ok;
    uint8_t profile, samplingIndex, channels;
};

TEST(AudioSpecificConfig, GivesTheAdtsProfileAndCoreRate) {
    const AscCase cases[] = {
        // object type (5 bits), frequency index (4), channels (4), ...
        {"AAC-LC 44.1 kHz stereo", {0x12, 0x10}, true, 1, 4, 2},
        {"AAC Main 48 kHz mono", {0x09, 0x88}, true, 0, 3, 1},
        {"AAC-LTP 22.05 kHz stereo", {0x23, 0x90}, true, 3, 7, 2},
        // HE-AAC explicit: type 5, core 24 kHz, stereo, extension 48 kHz, core type 2.
        {"HE-AAC (type 5) over LC", {0x2B, 0x11, 0x88, 0x00}, true, 1, 6, 2},
        // HE-AACv2: type 29, core 24 kHz, mono, extension 48 kHz, core type 2.
        {"HE-AACv2 (type 29) over LC", {0xEB, 0x09, 0x88, 0x00}, true, 1, 6, 1},
        // Explicit 44 100 Hz (index 15 + 24 bits) maps to index 4.
        {"explicit standard frequency", {0x17, 0x80, 0x56, 0x22, 0x10}, true, 1, 4, 2},
        {"explicit odd frequency", {0x17, 0x80, 0x56, 0x23, 0x10}, false, 0, 0, 0},
        {"object type 0", {0x02, 0x10}, false, 0, 0, 0},
        {"ER AAC-LD (type 23) has no ADTS profile", {0xBA, 0x10}, false, 0, 0, 0},
        {"escape object type 32", {0xF8, 0x04, 0x20}, false, 0, 0, 0},
        {"reserved frequency index 13", {0x16, 0x90}, false, 0, 0, 0},
        {"channel configuration 8", {0x12, 0x40}, false, 0, 0, 0},
        {"one byte only", {0x12}, false, 0, 0, 0},
        {"HE-AAC cut short", {0x2B, 0x11}, false, 0, 0, 0},
    };
    for (const AscCase& c : cases) {
        SCOPED_TRACE(c.what);
        AdtsConfig config;
        ASSERT_EQ(c.ok, ParseAudioSpecificConfig(c.asc.data(), c.asc.size(), &config));
        if (!c.ok)
            continue;
        EXPECT_EQ(0, config.mpegId);
        EXPECT_EQ(c.profile, config.profile);
        EXPECT_EQ(c.samplingIndex, config.samplingIndex);
        EXPECT_EQ(c.channels, config.channels);
    }
    AdtsConfig config;
    EXPECT_FALSE(ParseAudioSpecificConfig(nullptr, 2, &config));
}

TEST(AdtsHeader, KnownAnswers) {
    uint8_t header[kAdtsHeaderSize];
    // MPEG-4 AAC-LC, 44.1 kHz, stereo, 300 raw bytes: frame_length 307.
    AdtsConfig lc{0, 1, 4, 2};
    ASSERT_TRUE(WriteAdtsHeader(lc, 300, header));
    const uint8_t lcWant[] = {
        0xFF, 0xF1,  // syncword, ID 0, layer 0, protection_absent 1
        0x50,        // profile 01, frequency index 0100, private 0, channels bit 0
        0x80,        // channels 10, four zero bits, frame_length bits 12-11: 00
        0x26,        // frame_length bits 10-3: 307 = 0 0100 1100 11
        0x7F,        // frame_length bits 2-0 (011), fullness bits 10-6 (11111)
        0xFC,        // fullness bits 5-0 (111111), raw blocks 00
    };
    EXPECT_EQ(std::vector<uint8_t>(lcWant, lcWant + 7), std::vector<uint8_t>(header, header + 7));

    // MPEG-2 ID, AAC Main, 48 kHz, mono.
    AdtsConfig mpeg2{1, 0, 3, 1};
    ASSERT_TRUE(WriteAdtsHeader(mpeg2, 0, header));
    EXPECT_EQ(0xF9, header[1]);
    EXPECT_EQ(0x0C, header[2]);
    EXPECT_EQ(0x40, header[3]);  // channels 001, frame_length 7 starts

    // The largest frame that fits 13 bits, and the first that does not.
    ASSERT_TRUE(WriteAdtsHeader(lc, 8191 - 7, header));
    EXPECT_EQ(0x1FFFu, (uint32_t(header[3] & 3) << 11) | (header[4] << 3) | (header[5] >> 5));
    header[0] = 0x12;
    EXPECT_FALSE(WriteAdtsHeader(lc, 8191 - 6, header));
    EXPECT_EQ(0x12, header[0]);  // nothing written
}

// avcC with one SPS (67 64 00 0A) and one PPS (68 EE 3C 80), 4-byte lengths.
const std::vector<uint8_t> kAvcC = {0x01, 0x64, 0x00, 0x0A, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x64,
                                    0x00, 0x0A, 0x01, 0x00, 0x04, 0x68, 0xEE, 0x3C, 0x80};
const std::vector<uint8_t> kParameterSets = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0A,
                                             0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};

TEST(AvcConfig, ParsesTheRecord) {
    AvcConfig config;
    ASSERT_TRUE(ParseAvcDecoderConfig(kAvcC.data(), kAvcC.size(), &config));
    EXPECT_EQ(4, config.nalLengthSize);
    EXPECT_EQ(kParameterSets, config.parameterSets);

    struct Broken {
        const char* what;
        size_t keep;  // bytes of kAvcC kept
        size_t at;    // byte changed (when value >= 0)
        int value;
    } broken[] = {
        {"empty", 0, 0, -1},
        {"version 0", kAvcC.size(), 0, 0x00},
        {"3-byte lengths", kAvcC.size(), 4, 0xFE},
        {"SPS longer than the record", kAvcC.size(), 6, 0xFF},
        {"zero-length SPS", kAvcC.size(), 7, 0x00},
        {"cut inside the SPS", 10, 0, -1},
        {"cut before the PPS count", 12, 0, -1},
        {"PPS longer than the record", kAvcC.size(), 14, 0x09},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.what);
        std::vector<uint8_t> record(kAvcC.begin(), kAvcC.begin() + b.keep);
        if (b.value >= 0)
            record[b.at] = uint8_t(b.value);
        AvcConfig other;
        EXPECT_FALSE(ParseAvcDecoderConfig(record.data(), record.size(), &other));
    }
}

struct AnnexBCase {
    const char* what;
    uint8_t lengthSize;
    std::vector<uint8_t> sample;
    bool ok;
    std::vector<uint8_t> want;  // without the parameter sets unless noted
    bool withSets;              // parameter sets expected at setsAt
    size_t setsAt;
    bool sync = false;  // a sync sample of the index (decoding may start there)
};

TEST(AvcConfig, WritesAnnexBAccessUnits) {
    AvcConfig config;
    ASSERT_TRUE(ParseAvcDecoderConfig(kAvcC.data(), kAvcC.size(), &config));
    const AnnexBCase cases[] = {
        {"non-IDR slice", 4, {0, 0, 0, 2, 0x41, 0x9A}, true, {0, 0, 0, 1, 0x41, 0x9A}, false, 0},
        {"IDR gets the sets in front",
         4,
         {0, 0, 0, 2, 0x65, 0x88},
         true,
         {0, 0, 0, 1, 0x65, 0x88},
         true,
         0},
        {"SEI then IDR: sets first",
         4,
         {0, 0, 0, 1, 0x06, 0, 0, 0, 2, 0x65, 0x88},
         true,
         {0, 0, 0, 1, 0x06, 0, 0, 0, 1, 0x65, 0x88},
         true,
         0},
        {"AUD stays first",
         4,
         {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x65, 0x88},
         true,
         {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88},
         true,
         6},
        {"IDR with its own SPS and PPS",
         4,
         {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65},
         true,
         {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65},
         false,
         0},
        {"empty NAL units are dropped",
         4,
         {0, 0, 0, 0, 0, 0, 0, 1, 0x41},
         true,
         {0, 0, 0, 1, 0x41},
         false,
         0},
        {"empty sample", 4, {}, true, {}, false, 0},
        {"length past the end", 4, {0, 0, 0, 9, 0x41, 0x9A}, false, {}, false, 0},
        {"dangling length bytes", 4, {0, 0, 0, 1, 0x41, 0, 0}, false, {}, false, 0},
        {"2-byte lengths",
         2,
         {0, 2, 0x41, 0x9A, 0, 1, 0x41},
         true,
         {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41},
         false,
         0},
        {"1-byte lengths",
         1,
         {1, 0x41, 1, 0x41},
         true,
         {0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x41},
         false,
         0},
        // An open GOP starts with a sync sample whose I slice is not IDR.
        {"sync non-IDR gets the sets in front",
         4,
         {0, 0, 0, 1, 0x06, 0, 0, 0, 2, 0x41, 0x9A},
         true,
         {0, 0, 0, 1, 0x06, 0, 0, 0, 1, 0x41, 0x9A},
         true,
         0,
         true},
        {"sync non-IDR: AUD stays first",
         4,
         {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x41, 0x9A},
         true,
         {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A},
         true,
         6,
         true},
        {"sync non-IDR with its own SPS and PPS",
         4,
         {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x41},
         true,
         {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x41},
         false,
         0,
         true},
    };
    for (const AnnexBCase& c : cases) {
        SCOPED_TRACE(c.what);
        config.nalLengthSize = c.lengthSize;
        DataBuffer out;
        out.Assign("old", 3);
        ASSERT_EQ(c.ok, WriteAnnexB(config, c.sample.data(), c.sample.size(), c.sync, &out));
        if (!c.ok) {
            EXPECT_EQ(3u, out.GetSize());  // unchanged
            continue;
        }
        std::vector<uint8_t> want = c.want;
        if (c.withSets)
            want.insert(want.begin() + long(c.setsAt), kParameterSets.begin(),
                        kParameterSets.end());
        EXPECT_EQ(want, Bytes(out));
        // A reply's Content-Length is computed from the NAL units' lengths and types alone.
        std::vector<NalUnitHeader> units;
        for (size_t at = 0; at < c.sample.size();) {
            uint32_t length = 0;
            for (size_t i = 0; i < c.lengthSize; ++i)
                length = (length << 8) | c.sample[at + i];
            at += c.lengthSize;
            units.push_back({length, uint8_t(length > 0 ? c.sample[at] & 0x1F : 0)});
            at += length;
        }
        EXPECT_EQ(want.size(), AnnexBSize(config, units, c.sync));
    }
    // In place: the same bytes whenever they fit in the sample (4-byte
    // prefixes, nothing dropped, nothing put in front); else the sample is
    // left as it was.
    for (const AnnexBCase& c : cases) {
        SCOPED_TRACE(c.what);
        config.nalLengthSize = c.lengthSize;
        std::vector<uint8_t> sample = c.sample;
        const bool fits = c.ok && !c.withSets && c.lengthSize == 4 && !c.sample.empty() &&
                          c.want.size() == c.sample.size();
        ASSERT_EQ(fits, WriteAnnexBInPlace(config, sample.data(), sample.size(), c.sync));
        EXPECT_EQ(fits ? c.want : c.sample, sample);
    }
}

TEST(MediaTime, RoundsToNearestMicrosecondHalvesUp) {
    struct Case {
        int64_t ticks;
        uint32_t timescale;
        uint64_t micros;
    } cases[] = {
        {3003, 90000, 33367},          // 33 366.67
        {3003 + 6006, 90000, 100100},  // pts of the same sample with its offset
        {1, 2000000, 1},               // 0.5 rounds up
        {1, 3000000, 0},               // 0.33 rounds down
        {512, 12800, 40000},
        {1024, 44100, 23220},  // 23 219.95
        {0, 44100, 0},
        {-5, 44100, 0},  // before the start: 0
        {1000, 0, 0},    // no timescale: 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.micros, MediaTimeToMicros(c.ticks, c.timescale))
            << c.ticks << "/" << c.timescale;

    EXPECT_EQ(512, MicrosToMediaTime(40000, 12800));
    EXPECT_EQ(1, MicrosToMediaTime(12, 44100));  // 0.53 ticks
    EXPECT_EQ(0, MicrosToMediaTime(11, 44100));  // 0.49 ticks
    EXPECT_EQ(0, MicrosToMediaTime(5000000, 0));
    EXPECT_GT(MicrosToMediaTime(UINT64_MAX, 90000), 0);  // clamped, not wrapped
}

// Times from a damaged file may be anything: sums and differences stop at the
// ends of the range instead of wrapping to the other end.
TEST(MediaTime, SaturatedSumsAndDifferencesStopAtTheEnds) {
    const struct {
        int64_t a, b, sum, difference;
    } cases[] = {
        {3003, -6006, -3003, 9009},
        {INT64_MAX, 1, INT64_MAX, INT64_MAX - 1},
        {INT64_MAX, -1, INT64_MAX - 1, INT64_MAX},
        {INT64_MAX, INT64_MAX, INT64_MAX, 0},
        {INT64_MIN, -1, INT64_MIN, INT64_MIN + 1},
        {INT64_MIN, 1, INT64_MIN + 1, INT64_MIN},
        {INT64_MIN, INT64_MIN, INT64_MIN, 0},
        {INT64_MAX, INT64_MIN, -1, INT64_MAX},
        {INT64_MIN, INT64_MAX, -1, INT64_MIN},
        {0, INT64_MIN, INT64_MIN, INT64_MAX},  // -INT64_MIN does not fit
        {-1, INT64_MIN, INT64_MIN, INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sum, SaturatedAdd(c.a, c.b)) << c.a << " + " << c.b;
        EXPECT_EQ(c.difference, SaturatedSub(c.a, c.b)) << c.a << " - " << c.b;
    }

    EXPECT_EQ(uint64_t(5), SaturatedAdd(uint64_t(2), uint64_t(3)));
    EXPECT_EQ(UINT64_MAX, SaturatedAdd(UINT64_MAX - 1, uint64_t(1)));
    EXPECT_EQ(UINT64_MAX, SaturatedAdd(UINT64_MAX - 1, uint64_t(2)));
    EXPECT_EQ(UINT64_MAX, SaturatedAdd(UINT64_MAX, UINT64_MAX));

    EXPECT_EQ(INT64_MAX, ClampToSigned(uint64_t(INT64_MAX)));
    EXPECT_EQ(INT64_MAX, ClampToSigned(uint64_t(INT64_MAX) + 1));
    EXPECT_EQ(INT64_MAX, ClampToSigned(UINT64_MAX));
    EXPECT_EQ(7, ClampToSigned(7));
}

}  // namespace
