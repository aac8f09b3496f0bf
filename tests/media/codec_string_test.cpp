// Codec strings and stream facts of sample entries written byte by byte: the
// layouts real files hold and those only the bindings' texts show (HE-AAC,
// profile spaces, E-AC-3 dependent substreams), then the same entries
// damaged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SampleEntryCases.h"
#include "core/media/CodecString.h"

namespace {

using namespace SampleEntryBytes;
using Media::DescribeSampleEntry;
using Media::StreamFacts;
using Codec = StreamFacts::Codec;

Bytes With(Bytes bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// VisualFields announces 160 x 90, SoundFields(0 and 1) stereo at 44 100 Hz.
Bytes Visual(const char type[5], const Bytes& config) {
    return BoxOf(type, Cat({VisualFields(), config}));
}

Bytes Sound(const char type[5], int version, const Bytes& children) {
    return BoxOf(type, Cat({SoundFields(version), children}));
}

Bytes EsdsBox(uint8_t objectType, const Bytes* specific) {
    return BoxOf("esds", Esds(objectType, specific));
}

// The wave box of QuickTime sound descriptions, as ffmpeg's mov muxer writes it.
Bytes Wave(const Bytes& esdsBox) {
    return BoxOf("wave", Cat({BoxOf("frma", {'m', 'p', '4', 'a'}),
                              BoxOf("mp4a", {0, 0, 0, 0}),
                              esdsBox,
                              {0, 0, 0, 8, 0, 0, 0, 0}}));
}

const Bytes kLcStereo44 = {0x12, 0x10};  // object type 2, index 4 (44 100), 2 channels
const Bytes kLcMono48 = {0x11, 0x88};    // object type 2, index 3 (48 000), 1 channel
const Bytes kLc51At48 = {0x11, 0xB0};    // object type 2, index 3, configuration 6
// 00101 (SBR) 0110 (24 000) 0010 (stereo), extension 0011 (48 000), core 00010
const Bytes kHeAac = {0x2B, 0x11, 0x88};
// 11101 (PS) 0110 (24 000) 0001 (mono), extension 0011 (48 000), core 00010
const Bytes kHeAacV2 = {0xEB, 0x09, 0x88};
// 11111 000010 (escape: 32 + 2, layer 3) 0011 (48 000) 0001 (mono)
const Bytes kLayer3 = {0xF8, 0x46, 0x20};
// 11111 000100 (escape: 32 + 4, ALS) 0011 0001
const Bytes kAls = {0xF8, 0x86, 0x20};

struct Case {
    const char* what;
    Bytes entry;
    Codec codec;
    const char* codecs;
    const char* name;
    uint16_t width, height, channels;
    uint32_t sampleRate;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // profile 0x64 (High), constraint flags 0, level 0x1F (3.1), as hex
        {"avc1", Visual("avc1", BoxOf("avcC", {1, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0})), Codec::H264,
         "avc1.64001f", "h264", 160, 90, 0, 0},
        {"avc3 keeps its type", Visual("avc3", BoxOf("avcC", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE0, 0})),
         Codec::H264, "avc3.42c01e", "h264", 160, 90, 0, 0},
        // Apple's example: space 0, tier 0, profile 2 (Main 10); compatibility
        // flag 2 only (stored 0x20000000, reversed 0x4); level 123; constraint
        // bytes B0 then zeros, left out
        {"hvc1 Main 10",
         Visual("hvc1", BoxOf("hvcC", {1, 0x02, 0x20, 0, 0, 0, 0xB0, 0, 0, 0, 0, 0, 123})),
         Codec::Hevc, "hvc1.2.4.L123.B0", "hevc", 160, 90, 0, 0},
        // space 1 (A), tier 1 (H), profile 1; flags 1 and 2 (0x60000000,
        // reversed 0x6); level 150; a zero byte before the last non-zero one stays
        {"hev1, profile space and high tier",
         Visual("hev1", BoxOf("hvcC", {1, 0x61, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0x12, 150})),
         Codec::Hevc, "hev1.A1.6.H150.90.0.0.0.0.12", "hevc", 160, 90, 0, 0},
        {"hvc1 without constraint bytes",
         Visual("hvc1", BoxOf("hvcC", {1, 0x01, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 93})), Codec::Hevc,
         "hvc1.1.6.L93", "hevc", 160, 90, 0, 0},
        // profile 1, level index 9 (0x29); tier 1, high_bitdepth (0xC0): 10 bits
        {"av01 high tier 10 bits", Visual("av01", BoxOf("av1C", {0x81, 0x29, 0xC0, 0})), Codec::Av1,
         "av01.1.09H.10", "av1", 160, 90, 0, 0},
        // profile 2, level index 13 (0x4D); high_bitdepth and twelve_bit (0x60)
        {"av01 12 bits", Visual("av01", BoxOf("av1C", {0x81, 0x4D, 0x60, 0})), Codec::Av1,
         "av01.2.13M.12", "av1", 160, 90, 0, 0},
        // version 1; profile 2, level 31, bit depth 10 (0xA2: 10, 4:2:0 colocated, limited)
        {"vp09", Visual("vp09", BoxOf("vpcC", {1, 0, 0, 0, 2, 31, 0xA2, 1, 1, 1, 0, 0})),
         Codec::Vp9, "vp09.02.31.10", "vp9", 160, 90, 0, 0},
        {"mp4a AAC-LC", Sound("mp4a", 0, EsdsBox(0x40, &kLcStereo44)), Codec::Aac, "mp4a.40.2",
         "aac", 0, 0, 2, 44100},
        // the first object type names HE-AAC; the output rate is the extension's
        {"mp4a HE-AAC, explicit", Sound("mp4a", 0, EsdsBox(0x40, &kHeAac)), Codec::Aac, "mp4a.40.5",
         "aac", 0, 0, 2, 48000},
        {"mp4a HE-AAC v2: PS makes stereo of mono", Sound("mp4a", 0, EsdsBox(0x40, &kHeAacV2)),
         Codec::Aac, "mp4a.40.29", "aac", 0, 0, 2, 48000},
        {"mp4a MPEG-2 AAC-LC", Sound("mp4a", 0, EsdsBox(0x67, &kLcMono48)), Codec::Aac, "mp4a.67",
         "aac", 0, 0, 1, 48000},
        {"mp4a MPEG-1 layer 3", Sound("mp4a", 0, EsdsBox(0x6B, nullptr)), Codec::Mp3, "mp4a.40.34",
         "mp3", 0, 0, 2, 44100},
        {"mp4a MPEG-2 layer 3", Sound("mp4a", 0, EsdsBox(0x69, nullptr)), Codec::Mp3, "mp4a.40.34",
         "mp3", 0, 0, 2, 44100},
        {"mp4a MPEG-4 layer 3", Sound("mp4a", 0, EsdsBox(0x40, &kLayer3)), Codec::Mp3, "mp4a.40.34",
         "mp3", 0, 0, 1, 48000},
        {"mp4a version 1, esds in a wave box", Sound("mp4a", 1, Wave(EsdsBox(0x40, &kLcMono48))),
         Codec::Aac, "mp4a.40.2", "aac", 0, 0, 1, 48000},
        {"mp4a version 2, 6 channels",
         BoxOf("mp4a", Cat({SoundFieldsV2(6, 48000), EsdsBox(0x40, &kLc51At48)})), Codec::Aac,
         "mp4a.40.2", "aac", 0, 0, 6, 48000},
        {"mp4a version 2, rate from its float",
         BoxOf("mp4a", Cat({SoundFieldsV2(2, 96000), EsdsBox(0x6B, nullptr)})), Codec::Mp3,
         "mp4a.40.34", "mp3", 0, 0, 2, 96000},
        {".mp3", Sound(".mp3", 1, {}), Codec::Mp3, "mp4a.40.34", "mp3", 0, 0, 2, 44100},
        // fscod 0 (48 000), bsid 8, bsmod 0, acmod 7 (3/2), lfeon 1, bit_rate_code 15
        {"ac-3 5.1", Sound("ac-3", 0, BoxOf("dac3", {0x10, 0x3D, 0xE0})), Codec::Ac3, "ac-3", "ac3",
         0, 0, 6, 48000},
        // fscod 2 (32 000), bsid 8, acmod 2 (2/0), lfeon 0
        {"ac-3 stereo at 32 kHz", Sound("ac-3", 0, BoxOf("dac3", {0x90, 0x10, 0x00})), Codec::Ac3,
         "ac-3", "ac3", 0, 0, 2, 32000},
        // data_rate 384, one independent substream: fscod 0, bsid 16, acmod 7,
        // lfeon 1, one dependent substream with chan_loc 0x002 (Lrs/Rrs): 5 + 1 + 2
        {"ec-3 7.1", Sound("ec-3", 0, BoxOf("dec3", {0x0C, 0x00, 0x20, 0x0F, 0x02, 0x02})),
         Codec::Eac3, "ec-3", "eac3", 0, 0, 8, 48000},
        // acmod 1 (1/0), no dependent substream
        {"ec-3 mono", Sound("ec-3", 0, BoxOf("dec3", {0x03, 0x00, 0x20, 0x02, 0x00})), Codec::Eac3,
         "ec-3", "eac3", 0, 0, 1, 48000},
        // version 0, 6 output channels, pre-skip 312, input rate 44 100 (the
        // output is 48 kHz whatever it says), gain 0, family 1 with 4 streams,
        // 2 coupled, mapping 0 4 1 2 3 5
        {"Opus",
         Sound(
             "Opus", 0,
             BoxOf("dOps", {0, 6, 0x01, 0x38, 0, 0, 0xAC, 0x44, 0, 0, 1, 4, 2, 0, 4, 1, 2, 3, 5})),
         Codec::Opus, "opus", "opus", 0, 0, 6, 48000},
        // a last STREAMINFO of 34 bytes: block sizes 4096, frame sizes 0, then
        // rate 96 000 (0x17700, 20 bits), channels - 1 = 5, bits - 1 = 23
        {"fLaC",
         Sound("fLaC", 0,
               BoxOf("dfLa", Cat({{0, 0, 0, 0, 0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0},
                                  {0x17, 0x70, 0x0B, 0x70},
                                  Bytes(20, 0)}))),
         Codec::Flac, "fLaC", "flac", 0, 0, 6, 96000},
    };
    return cases;
}

TEST(CodecString, DescribesEveryEntryType) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        StreamFacts facts;
        ASSERT_TRUE(DescribeSampleEntry(c.entry.data(), c.entry.size(), &facts));
        EXPECT_EQ(facts.codec, c.codec);
        EXPECT_EQ(facts.codecs, c.codecs);
        EXPECT_EQ(facts.name, c.name);
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);
        EXPECT_EQ(facts.channels, c.channels);
        EXPECT_EQ(facts.sampleRate, c.sampleRate);
    }
}

TEST(CodecString, ReadsA64BitSizeAndASizeToTheEnd) {
    const Bytes entry = Cases().front().entry;
    const Bytes rest(entry.begin() + 8, entry.end());
    const uint64_t size = entry.size() + 8;
    Bytes wide = {0, 0, 0, 1, 'a', 'v', 'c', '1'};
    for (int shift = 56; shift >= 0; shift -= 8)
        wide.push_back(uint8_t(size >> shift));
    wide = Cat({wide, rest});
    const Bytes toEnd = Cat({{0, 0, 0, 0, 'a', 'v', 'c', '1'}, rest});
    for (const Bytes* bytes : {static_cast<const Bytes*>(&wide), &toEnd}) {
        StreamFacts facts;
        EXPECT_TRUE(DescribeSampleEntry(bytes->data(), bytes->size(), &facts));
        EXPECT_EQ(facts.codecs, "avc1.64001f");
    }
}

TEST(CodecString, RefusesOtherCodecsAndBrokenConfigurations) {
    const struct {
        const char* what;
        Bytes entry;
    } cases[] = {
        {"another type", Visual("mp4v", BoxOf("esds", Esds(0x20, nullptr)))},
        {"avc1 without avcC", Visual("avc1", BoxOf("btrt", Bytes(12, 0)))},
        {"avcC of version 0", Visual("avc1", BoxOf("avcC", {0, 0x64, 0x00, 0x1F}))},
        {"av1C without its marker", Visual("av01", BoxOf("av1C", {0x01, 0x29, 0xC0, 0}))},
        {"vpcC of version 2", Visual("vp09", BoxOf("vpcC", {2, 0, 0, 0, 2, 31, 0xA2, 1}))},
        {"mp4a without esds", Sound("mp4a", 0, BoxOf("btrt", Bytes(12, 0)))},
        {"MPEG-4 audio without AudioSpecificConfig", Sound("mp4a", 0, EsdsBox(0x40, nullptr))},
        {"MPEG-4 ALS", Sound("mp4a", 0, EsdsBox(0x40, &kAls))},
        {"AC-3 by object type", Sound("mp4a", 0, EsdsBox(0xA5, nullptr))},
        {"sound description of version 3",
         BoxOf("mp4a", Cat({With(SoundFields(0), 9, 3), EsdsBox(0x40, &kLcStereo44)}))},
        {"Opus of version 1",
         Sound("Opus", 0, BoxOf("dOps", {1, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 0}))},
        {"dfLa not starting with STREAMINFO",
         Sound("fLaC", 0, BoxOf("dfLa", Cat({{0, 0, 0, 0, 0x84, 0, 0, 34}, Bytes(34, 0)})))},
        {"entry size below its header", {0, 0, 0, 7, 'a', 'v', 'c', '1'}},
        {"child running past the entry",
         Visual("avc1", {0, 0, 0, 40, 'a', 'v', 'c', 'C', 1, 0x64, 0x00, 0x1F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFacts facts;
        EXPECT_FALSE(DescribeSampleEntry(c.entry.data(), c.entry.size(), &facts));
    }
}

// Every entry of the table has one child box (or none) ending where it ends,
// so any shorter span cuts a field or a box: whether its size field still
// claims the whole entry or is rewritten to the cut.
TEST(CodecString, RefusesEveryTruncation) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        for (size_t size = 0; size < c.entry.size(); ++size) {
            Bytes cut(c.entry.begin(), c.entry.begin() + long(size));
            StreamFacts facts;
            EXPECT_FALSE(DescribeSampleEntry(cut.data(), cut.size(), &facts)) << size;
            if (size >= 4) {
                for (int i = 0; i < 4; ++i)
                    cut[size_t(i)] = uint8_t(size >> (24 - 8 * i));
                EXPECT_FALSE(DescribeSampleEntry(cut.data(), cut.size(), &facts)) << size;
            }
        }
    }
}

TEST(CodecString, CodecsAttributeListsVideoFirstEachOnce) {
    StreamFacts aac, hevc, ac3, unknown;
    aac.codec = StreamFacts::Codec::Aac;
    aac.codecs = "mp4a.40.2";
    hevc.codec = StreamFacts::Codec::Hevc;
    hevc.codecs = "hvc1.2.4.L123.B0";
    ac3.codec = StreamFacts::Codec::Ac3;
    ac3.codecs = "ac-3";
    const struct {
        std::vector<StreamFacts> tracks;
        const char* want;
    } cases[] = {
        {{}, ""},
        {{aac}, "mp4a.40.2"},
        {{aac, hevc}, "hvc1.2.4.L123.B0,mp4a.40.2"},
        {{aac, hevc, aac, ac3, unknown}, "hvc1.2.4.L123.B0,mp4a.40.2,ac-3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Media::CodecsAttribute(c.tracks), c.want);
}

}  // namespace
