// QuickTime sound descriptions (.mov) rewritten as the ISO entries a
// fragmented MP4 carries; every other entry left alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fmp4/BoxWriter.h"
#include "core/fmp4/IsoSampleEntry.h"

namespace {

using Fmp4::BoxWriter;
using Fmp4::FourCc;
using Bytes = std::vector<uint8_t>;

const Bytes kEsds = {0, 0, 0, 0, 3, 5, 0, 1, 0, 4, 0};  // stands for any payload

void Child(BoxWriter& box, uint32_t type, const Bytes& payload) {
    box.Open(type);
    box.Bytes(payload.data(), payload.size());
    box.Close();
}

// A sound entry of `version` (0, 1, 2) with 2 channels, 16 bits, 44.1 kHz in
// its fields; its esds in a wave box (with frma and a terminator) or not.
Bytes SoundEntry(uint32_t type, uint16_t version, bool inWave, bool withChan = false) {
    Bytes out;
    BoxWriter box(&out);
    box.Open(type);
    box.Zeros(6);
    box.U16(1);  // data_reference_index
    box.U16(version);
    box.Zeros(6);
    box.U16(version == 2 ? 3 : 2);
    box.U16(version == 2 ? 16 : 16);
    box.U16(version == 2 ? 0xFFFE : 0);
    box.U16(0);
    box.U32(version == 2 ? 0x00010000 : 44100u << 16);
    if (version == 1)
        box.Zeros(16);
    if (version == 2)
        box.Zeros(36);
    if (inWave) {
        box.Open(FourCc("wave"));
        Child(box, FourCc("frma"), {'m', 'p', '4', 'a'});
        Child(box, FourCc("esds"), kEsds);
        box.U32(8);  // the terminator: a box of type 0
        box.U32(0);
        box.Close();
    } else {
        Child(box, FourCc("esds"), kEsds);
    }
    if (withChan)
        Child(box, FourCc("chan"), Bytes(24, 0));
    box.Close();
    return out;
}

// What the rewriting makes: a version 0 entry with the given channels and
// rate, the esds its only child.
Bytes IsoEntry(uint32_t type, uint16_t channels, uint32_t rate) {
    Bytes out;
    BoxWriter box(&out);
    box.Open(type);
    box.Zeros(6);
    box.U16(1);
    box.U16(0);
    box.Zeros(6);
    box.U16(channels);
    box.U16(16);
    box.Zeros(4);
    box.U32(rate << 16);
    Child(box, FourCc("esds"), kEsds);
    box.Close();
    return out;
}

TEST(IsoSampleEntry, QuickTimeDescriptionsBecomeVersionZero) {
    const struct {
        const char* name;
        Bytes entry;
        Bytes want;
    } cases[] = {
        {"v1, esds in wave, chan", SoundEntry(FourCc("mp4a"), 1, true, true),
         IsoEntry(FourCc("mp4a"), 2, 44100)},
        {"v1, esds direct", SoundEntry(FourCc("ac-3"), 1, false),
         IsoEntry(FourCc("ac-3"), 2, 44100)},
        // Version 2 keeps its channels and rate elsewhere: the decoder's are used.
        {"v2", SoundEntry(FourCc("mp4a"), 2, true), IsoEntry(FourCc("mp4a"), 6, 48000)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fmp4::IsoSampleEntry(c.entry, 6, 48000), c.want) << c.name;
    }
}

TEST(IsoSampleEntry, OtherEntriesAndDamagedOnesStayAsTheyAre) {
    Bytes cut = SoundEntry(FourCc("mp4a"), 1, true);
    cut[8 + 8 + 20 + 16 + 2] = 0x7F;  // the wave box's size: past the entry
    const struct {
        const char* name;
        Bytes entry;
    } cases[] = {
        {"ISO v0", SoundEntry(FourCc("mp4a"), 0, false)},
        {"not sound", SoundEntry(FourCc("hvc1"), 1, false)},
        {"damaged child", cut},
        {"too short", Bytes{0, 0, 0, 12, 'm', 'p', '4', 'a', 0, 0, 0, 0}},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fmp4::IsoSampleEntry(c.entry, 2, 44100), c.entry) << c.name;
    }
}

}  // namespace
