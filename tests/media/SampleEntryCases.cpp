/*
 * Builds stsd payloads byte by byte, well-formed and damaged, and pairs them with the result
 * expected from reading them. The builders nest: Descriptor() makes the parts of Esds(), BoxOf()
 * wraps those, SoundFields() or VisualFields() goes in front of the child boxes, and Stsd() puts
 * the entry count ahead of the entries. Accepted(), Aac() and Refused() turn such bytes into rows,
 * which EntryCases() hands out. Damage comes from With(), which changes one byte at a known
 * offset, or from parts put together wrongly, so the offsets depend on the builders' exact
 * layouts.
 */
#include "SampleEntryCases.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/media/Mp4Box.h"

namespace SampleEntryBytes {
namespace {

using Media::FourCc;

// In bits: 00010 0100 0010, then three zero bits.
const Bytes kLc = {0x12, 0x10};  // AAC-LC (2), 44 100 Hz (4), stereo (2)
// Passed by address to Esds() for a DecSpecificInfo of length 0, which is a different case from
// nullptr, where the descriptor is left out altogether.
const Bytes kEmpty;

// Works on its own copy, so a shared value such as esds stays intact for the other cases. at()
// throws when an offset lies past the end, so a layout that has become too short is noticed.
Bytes With(Bytes bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// The version decides how many bytes precede the children: 28 for version 0, 44 for 1 and 64 for
// 2.
Bytes Mp4a(int version, const Bytes& children) {
    return BoxOf("mp4a", Cat({SoundFields(version), children}));
}

Bytes Avc1(const Bytes& children) {
    return BoxOf("avc1", Cat({VisualFields(), children}));
}

// The wave box of a QuickTime sound description as ffmpeg's mov muxer writes
// it: the format, an mp4a box of 4 zero bytes, the esds, a terminator box.
Bytes Wave(const Bytes& esds) {
    // Puts the esds one level deeper than in a plain mp4a entry. For the 31-byte esds payload of
    // kLc the box takes 8 + 12 + 12 + 39 + 8 = 79 bytes.
    return BoxOf("wave", Cat({BoxOf("frma", {'m', 'p', '4', 'a'}),
                              BoxOf("mp4a", {0, 0, 0, 0}),
                              BoxOf("esds", esds),
                              {0, 0, 0, 8, 0, 0, 0, 0}}));
}

// A DecoderConfigDescriptor's 13 bytes of fields for audio with `objectType`.
Bytes DecoderConfigFields(uint8_t objectType) {
    // objectTypeIndication, streamType 5 (audio) << 2 | reserved 1,
    // bufferSizeDB 0, maxBitrate and avgBitrate 128 000
    return {objectType, 0x15, 0, 0, 0, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00};
}

// Varies only the codec configuration. In {0x2B, 0x11, 0x88, 0x00} the bits run 00101 0110 0010
// 0011 00010: object type 5, two indexes and channels, then core type 2. Type 31 is an escape with
// 6 more bits added to 32, so {0xF8, 0x48, 0x80} starts 11111 000010 and means 34.
Bytes AacEntry(const Bytes& audioSpecificConfig) {
    return Stsd({Mp4a(0, BoxOf("esds", AacEsds(audioSpecificConfig)))});
}

// Fills EntryCase by position, so a change in the order of its fields has to be made here and in
// Refused() too. The type, configuration and object type are the values expected back. The aac
// flag is separate because object type 0x40 does not settle it: layer 1 and layer 3 configurations
// under 0x40 expect false.
EntryCase Accepted(const char* what, const Bytes& stsd, uint32_t type, const Bytes& config,
                   uint8_t objectType, bool hasEsds, bool aac) {
    return {what, stsd, true, type, config, objectType, hasEsds, aac};
}

// Shorthand for object type 0x40 in mp4a with an esds. An entry that carries a configuration other
// than kLc must pass the same bytes again as config, as the sync extension case does.
EntryCase Aac(const char* what, const Bytes& stsd, const Bytes& config = kLc) {
    return Accepted(what, stsd, FourCc("mp4a"), config, 0x40, true, true);
}

// The zeros and the empty configuration only fill the remaining fields; false in third place marks
// the row as refused.
EntryCase Refused(const char* what, const Bytes& stsd) {
    return {what, stsd, false, 0, {}, 0, false, false};
}

// Accepted rows come first, refused ones after the blank line. Many refused rows differ from an
// accepted one in a single detail: depth 24 with colour table 0 is accepted and depth 8 is not,
// and a fiel box passes with two bytes but not with one.
std::vector<EntryCase> MakeCases() {
    const uint32_t mp4a = FourCc("mp4a");
    const uint32_t avc1 = FourCc("avc1");
    // 31 bytes for kLc, and the damaged rows rely on that layout. Raising byte 10 by 4 makes the
    // DecoderConfigDescriptor 21 bytes long where 20 are left in the ES_Descriptor. Setting byte
    // 25 to 3 takes the DecSpecificInfo one byte past its parent, which ends after 2.
    const Bytes esds = AacEsds(kLc);
    // 19 bytes of record make a box of 27, so the row that adds 1 to byte 3, the low byte of the
    // size, claims 28.
    const Bytes avcC = BoxOf("avcC", kAvcRecord);
    const Bytes pasp = BoxOf("pasp", {0, 0, 0, 1, 0, 0, 0, 1});
    // The parentheses matter: Bytes{12, 0} would be a vector of two bytes.
    const Bytes btrt = BoxOf("btrt", Bytes(12, 0));
    // Differs from kAvcRecord, so that a reader which took the second avcC would return a visibly
    // different configuration.
    const Bytes otherRecord = {0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0x00, 0x00, 0x01, 0x00, 0x00};
    // Held in a variable because the row that drops the last byte needs begin() and end() of the
    // same vector. It leaves 43 of the 44 bytes.
    const Bytes version1 = SoundFields(1);
    // esds payload offsets: version and flags (4), ES tag and length (2),
    // ES_ID and flags (3), DecoderConfigDescriptor tag 9 and length 10, its
    // fields 11-23, DecSpecificInfo tag 24 and length 25.
    return {
        Aac("mp4a v0 with esds and btrt", Stsd({Mp4a(0, Cat({BoxOf("esds", esds), btrt}))})),
        Aac("mp4a v0, esds as ffmpeg writes it (SBR signalled in a sync extension)",
            AacEntry({0x12, 0x10, 0x56, 0xE5, 0x00}), {0x12, 0x10, 0x56, 0xE5, 0x00}),
        Accepted("mp4a v0 without esds", Stsd({Mp4a(0, btrt)}), mp4a, {}, 0, false, true),
        Aac("mp4a v1 with esds in a wave box (ffmpeg -f mov)", Stsd({Mp4a(1, Wave(esds))})),
        Aac("mp4a v1 with esds", Stsd({Mp4a(1, BoxOf("esds", esds))})),
        Aac("mp4a v2 with esds in a wave box", Stsd({Mp4a(2, Wave(esds))})),
        Aac("mp4a v2 with esds", Stsd({Mp4a(2, BoxOf("esds", esds))})),
        Aac("mp4a v0 with esds in a wave box", Stsd({Mp4a(0, Wave(esds))})),
        Aac("ES_Descriptor with dependsOn_ES_ID",
            Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kLc, {0x80, 0x00, 0x02})))})),
        Aac("ES_Descriptor with a URL",
            Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kLc, {0x40, 0x03, 'a', 'b', 'c'})))})),
        Aac("ES_Descriptor with an empty URL",
            Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kLc, {0x40, 0x00})))})),
        Aac("ES_Descriptor with OCR_ES_Id",
            Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kLc, {0x20, 0x00, 0x03})))})),
        Aac("ES_Descriptor with all three and a stream priority",
            Stsd({Mp4a(
                0, BoxOf("esds", Esds(0x40, &kLc, {0xFF, 0x00, 0x02, 0x01, 'u', 0x00, 0x03})))})),
        Aac("descriptor lengths in 2 bytes",
            Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kLc, {0}, 2)))})),
        Aac("descriptor lengths in 3 bytes",
            Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kLc, {0}, 3)))})),
        Aac("descriptor lengths in 4 bytes",
            Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kLc, {0}, 4)))})),
        Accepted("MPEG-2 AAC LC (0x67)", Stsd({Mp4a(0, BoxOf("esds", Esds(0x67, &kLc)))}), mp4a,
                 kLc, 0x67, true, true),
        Accepted("an unassigned object type (0xFE) keeps AAC",
                 Stsd({Mp4a(0, BoxOf("esds", Esds(0xFE, &kLc)))}), mp4a, kLc, 0xFE, true, true),
        Accepted("AAC without DecSpecificInfo", Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, nullptr)))}),
                 mp4a, {}, 0x40, true, true),
        Accepted("MP3 (0x6B) as ffmpeg writes it",
                 Stsd({Mp4a(0, BoxOf("esds", Esds(0x6B, nullptr)))}), mp4a, {}, 0x6B, true, false),
        Accepted("MP3 (0x69) with an empty DecSpecificInfo",
                 Stsd({Mp4a(0, BoxOf("esds", Esds(0x69, &kEmpty)))}), mp4a, {}, 0x69, true, false),
        Accepted("AC-3 (0xA5) in mp4a", Stsd({Mp4a(0, BoxOf("esds", Esds(0xA5, &kLc)))}), mp4a, kLc,
                 0xA5, true, false),
        Aac("HE-AAC signalled explicitly (5 over 2)", AacEntry({0x2B, 0x11, 0x88, 0x00}),
            {0x2B, 0x11, 0x88, 0x00}),
        Aac("HE-AACv2 signalled explicitly (29 over 2)", AacEntry({0xEB, 0x09, 0x88, 0x00}),
            {0xEB, 0x09, 0x88, 0x00}),
        Aac("object type 0, 7 channels", AacEntry({0x02, 0x38}), {0x02, 0x38}),
        Accepted("object type 32 (escaped): layer 1", AacEntry({0xF8, 0x08, 0x80}), mp4a,
                 {0xF8, 0x08, 0x80}, 0x40, true, false),
        Accepted("object type 34 (escaped): layer 3", AacEntry({0xF8, 0x48, 0x80}), mp4a,
                 {0xF8, 0x48, 0x80}, 0x40, true, false),
        Accepted("core object type 29 under 5", AacEntry({0x2B, 0x11, 0xF4}), mp4a,
                 {0x2B, 0x11, 0xF4}, 0x40, true, false),
        Accepted("avc1 with avcC, pasp and btrt", Stsd({Avc1(Cat({avcC, pasp, btrt}))}), avc1,
                 kAvcRecord, 0, false, false),
        Accepted("avc1: the first of two avcC",
                 Stsd({Avc1(Cat({avcC, BoxOf("avcC", otherRecord)}))}), avc1, kAvcRecord, 0, false,
                 false),
        Accepted("avc1 without avcC", Stsd({Avc1(pasp)}), avc1, {}, 0, false, false),
        Accepted("avc1 of depth 24 with colour table 0",
                 Stsd({BoxOf("avc1", Cat({VisualFields(24, 0), avcC}))}), avc1, kAvcRecord, 0,
                 false, false),
        Accepted("avc1 with a two-byte fiel box", Stsd({Avc1(Cat({avcC, BoxOf("fiel", {1, 0})}))}),
                 avc1, kAvcRecord, 0, false, false),
        Accepted("hvc1 is told by its type", Stsd({BoxOf("hvc1", Cat({VisualFields(), pasp}))}),
                 FourCc("hvc1"), {}, 0, false, false),

        Refused("no entry", Stsd({})),
        Refused("entry count 0", With(Stsd({Mp4a(0, BoxOf("esds", esds))}), 7, 0)),
        Refused("two entries", Stsd({Mp4a(0, BoxOf("esds", esds)), Mp4a(0, {})})),
        Refused("an stsd of 7 bytes", {0, 0, 0, 0, 0, 0, 0}),
        Refused("entry size 0 (to the end)", With(AacEntry(kLc), 11, 0)),
        Refused("entry size 1 (64 bits)",
                Cat({{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 'm', 'p', '4', 'a'},
                     {0, 0, 0, 0, 0, 0, 0, 16},
                     Bytes(8, 0)})),
        Refused("entry past the stsd", With(AacEntry(kLc), 11, uint8_t(AacEntry(kLc)[11] + 1))),
        Refused("entry shorter than its header fields", Stsd({BoxOf("hvc1", {0, 0, 0})})),
        Refused("avc1 shorter than its fields", Stsd({BoxOf("avc1", Bytes(70, 0))})),
        Refused("avc1 of depth 8 with colour table 0 (a palette)",
                Stsd({BoxOf("avc1", Cat({VisualFields(8, 0), avcC}))})),
        Refused("avc1 with a glbl box", Stsd({Avc1(Cat({BoxOf("glbl", {1, 2}), avcC}))})),
        Refused("avc1 with a one-byte fiel box", Stsd({Avc1(Cat({avcC, BoxOf("fiel", {1})}))})),
        Refused("avcC past the entry", Stsd({Avc1(With(avcC, 3, uint8_t(avcC[3] + 1)))})),
        Refused("avc1 with 9 bytes that are no box after avcC",
                Stsd({Avc1(Cat({avcC, {0, 0, 0, 64, 'a', 'b', 'c', 'd', 0}}))})),
        Refused("sound description version 3",
                Stsd({BoxOf("mp4a", Cat({With(SoundFields(0), 9, 3), BoxOf("esds", esds)}))})),
        Refused("mp4a shorter than its version 1 fields",
                Stsd({BoxOf("mp4a", Bytes(version1.begin(), version1.end() - 1))})),
        Refused(
            "version 2 with a negative channel count",
            Stsd({BoxOf("mp4a", Cat({SoundFieldsV2(0x80000000u, 44100), BoxOf("esds", esds)}))})),
        Refused("version 2 at 2^31 Hz",
                Stsd({BoxOf("mp4a", Cat({SoundFieldsV2(2, 2147483648.0), BoxOf("esds", esds)}))})),
        Refused("version 2 at a rate that is not a number",
                Stsd({BoxOf("mp4a", Cat({SoundFieldsV2(2, std::numeric_limits<double>::quiet_NaN()),
                                         BoxOf("esds", esds)}))})),
        Refused("two esds (libavformat keeps the last)",
                Stsd({Mp4a(0, Cat({BoxOf("esds", esds), BoxOf("esds", Esds(0x6B, nullptr))}))})),
        Refused("esds in mp4a and in its wave box",
                Stsd({Mp4a(1, Cat({BoxOf("esds", esds), Wave(esds)}))})),
        Refused("a wave box in a wave box", Stsd({Mp4a(1, BoxOf("wave", Wave(esds)))})),
        Refused("mp4a with a dOps box",
                Stsd({Mp4a(0, Cat({BoxOf("esds", esds), BoxOf("dOps", {0})}))})),
        Refused("esds past the entry",
                Stsd({Mp4a(0, With(BoxOf("esds", esds), 3, uint8_t(esds.size() + 9)))})),
        Refused("ES_Descriptor past the esds", Stsd({Mp4a(0, BoxOf("esds", With(esds, 5, 0x7F)))})),
        Refused("DecoderConfigDescriptor past the ES_Descriptor",
                Stsd({Mp4a(0, BoxOf("esds", With(esds, 10, uint8_t(esds[10] + 4))))})),
        Refused("DecSpecificInfo past the DecoderConfigDescriptor",
                Stsd({Mp4a(0, BoxOf("esds", With(esds, 25, 3)))})),
        Refused("URL past the ES_Descriptor",
                Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kLc, {0x40, 0x7F})))})),
        Refused("dependsOn_ES_ID announced, not there",
                Stsd({Mp4a(
                    0, BoxOf("esds", Cat({{0, 0, 0, 0}, Descriptor(0x03, {0x00, 0x01, 0x80})})))})),
        Refused("a length in 5 bytes",
                Stsd({Mp4a(0, BoxOf("esds", Cat({{0, 0, 0, 0, 0x03, 0x80, 0x80, 0x80, 0x80, 0x03},
                                                 {0x00, 0x01, 0x00}})))})),
        Refused("esds of 3 bytes", Stsd({Mp4a(0, BoxOf("esds", {0, 0, 0}))})),
        Refused("esds without ES_Descriptor",
                Stsd({Mp4a(0, BoxOf("esds", Cat({{0, 0, 0, 0},
                                                 Descriptor(0x04, DecoderConfigFields(0x40))})))})),
        Refused("ES_Descriptor without DecoderConfigDescriptor",
                Stsd({Mp4a(
                    0, BoxOf("esds", Cat({{0, 0, 0, 0},
                                          Descriptor(0x03, Cat({{0x00, 0x01, 0x00},
                                                                Descriptor(0x06, {0x02})}))})))})),
        Refused(
            "a profile level descriptor before the DecSpecificInfo",
            Stsd({Mp4a(
                0,
                BoxOf("esds",
                      Cat({{0, 0, 0, 0},
                           Descriptor(0x03,
                                      Cat({{0x00, 0x01, 0x00},
                                           Descriptor(0x04, Cat({DecoderConfigFields(0x40),
                                                                 Descriptor(0x14, {0x01}),
                                                                 Descriptor(0x05, kLc)}))}))})))})),
        Refused("DecSpecificInfo after the DecoderConfigDescriptor (libavformat reads it)",
                Stsd({Mp4a(
                    0, BoxOf("esds",
                             Cat({{0, 0, 0, 0},
                                  Descriptor(0x03, Cat({{0x00, 0x01, 0x00},
                                                        Descriptor(0x04, DecoderConfigFields(0x40)),
                                                        Descriptor(0x05, kLc)}))})))})),
        Refused(
            "nothing after a DecoderConfigDescriptor without DecSpecificInfo",
            Stsd({Mp4a(
                0, BoxOf("esds", Cat({{0, 0, 0, 0},
                                      Descriptor(0x03, Cat({{0x00, 0x01, 0x00},
                                                            Descriptor(0x04, DecoderConfigFields(
                                                                                 0x40))}))})))})),
        Refused("AAC with an empty DecSpecificInfo (refused)",
                Stsd({Mp4a(0, BoxOf("esds", Esds(0x40, &kEmpty)))})),
        Refused("AC-3 (0xA5) with an empty DecSpecificInfo (refused)",
                Stsd({Mp4a(0, BoxOf("esds", Esds(0xA5, &kEmpty)))})),
        Refused("channel configuration 14 (refused)", AacEntry({0x12, 0x70})),
        Refused("ALS, object type 36", AacEntry({0xF8, 0x88, 0x80})),
        Refused("a one-byte AudioSpecificConfig", AacEntry({0x12})),
        Refused("PS over object type 0", AacEntry({0xEB, 0x09, 0x80})),
    };
}

}  // namespace

// The two-byte length in front of each parameter set must match what follows it: 4 for 67 42 C0 1E
// and 4 for 68 CE 3C 80. Rows with an avcC box expect these 19 bytes back unchanged, without the
// box header.
const Bytes kAvcRecord = {
    0x01, 0x42, 0xC0, 0x1E,  // version 1, profile 66, constraints, level 3.0
    0xFF, 0xE1,              // 4-byte lengths; one SPS
    0x00, 0x04, 0x67, 0x42, 0xC0, 0x1E,
    0x01,  // one PPS
    0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80,
};

// Each helper sizes its result first and copies into it: growing a small
// vector by insert makes mingw's GCC 12 warn of copies out of bounds that do
// not happen.
Bytes Joined(const Bytes& head, std::initializer_list<const Bytes*> parts) {
    size_t size = head.size();
    for (const Bytes* part : parts)
        size += part->size();
    Bytes all(size);
    // out stays just behind the last byte copied. The sizes were summed from the same parts, so
    // the final copy ends exactly at all.end().
    auto out = std::copy(head.begin(), head.end(), all.begin());
    for (const Bytes* part : parts)
        out = std::copy(part->begin(), part->end(), out);
    // The result is a new vector, so callers may assign it back to the one they passed as head, as
    // Cat() and Stsd() do.
    return all;
}

// Copies everything gathered so far again for each part, which is fine for entries of this size.
// Empty parts add nothing, so Mp4a(0, {}) gives an entry of fields alone.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all = Joined(all, {&part});
    return all;
}

Bytes BoxOf(const char type[5], const Bytes& payload) {
    // The size includes the 8 header bytes: the 31-byte esds payload gives 39. Rows that damage a
    // size through its low byte alone rely on boxes shorter than 256 bytes.
    const uint32_t size = uint32_t(payload.size() + 8);
    // As a parameter, type[5] is only a pointer and its length goes unchecked, so the name needs
    // at least four characters.
    const Bytes head = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                        uint8_t(size),       uint8_t(type[0]),    uint8_t(type[1]),
                        uint8_t(type[2]),    uint8_t(type[3])};
    return Joined(head, {&payload});
}

// Writes the tag, then the length in exactly lengthBytes bytes, even where fewer would do. A body
// of 25 bytes has the length 0x19 in one byte and 0x80 0x19 in two.
Bytes Descriptor(uint8_t tag, const Bytes& body, int lengthBytes) {
    Bytes head(size_t(1 + lengthBytes));
    head[0] = tag;
    // i counts the 7-bit groups still to come, so the highest group goes first and each byte but
    // the last has its top bit set. 200 in two bytes is 0x81 0x48, that is 1 * 128 + 72. Bits
    // beyond 7 * lengthBytes are dropped, so one byte serves bodies of up to 127.
    for (int i = lengthBytes - 1; i >= 0; --i)
        head[size_t(lengthBytes - i)] =
            uint8_t(((body.size() >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0));
    return Joined(head, {&body});
}

Bytes Stsd(std::initializer_list<Bytes> entries) {
    // Version and flags, then the count in big-endian order with only its low byte filled, so at
    // most 255 entries. There is no stsd box header in front: the first entry's size is in bytes 8
    // to 11, which is why rows change byte 7 for the count and byte 11 for the entry size.
    Bytes stsd = {0, 0, 0, 0, 0, 0, 0, uint8_t(entries.size())};
    for (const Bytes& entry : entries)
        stsd = Joined(stsd, {&entry});
    return stsd;
}

// 78 bytes in all, after which the child boxes start; the row with a 70-byte avc1 payload stops 8
// short. Depth and colour table are the last four bytes and the only ones that vary.
Bytes VisualFields(uint16_t depth, uint16_t colourTable) {
    return Cat(
        {{0, 0, 0, 0, 0, 0, 0, 1},              // reserved, data_reference_index 1
         Bytes(16, 0),                          // pre_defined, reserved
         {0x00, 0xA0, 0x00, 0x5A},              // 160 x 90
         {0x00, 0x48, 0, 0, 0x00, 0x48, 0, 0},  // 72 dpi
         {0, 0, 0, 0, 0, 1},                    // reserved, frame_count 1
         Bytes(32, 0),                          // compressorname
         {uint8_t(depth >> 8), uint8_t(depth), uint8_t(colourTable >> 8), uint8_t(colourTable)}});
}

// The common part is 28 bytes. The version's low byte is at offset 9, where one row writes a 3 to
// get a version that this function does not build.
Bytes SoundFields(int version) {
    // Versions 1 and 2 store FF FE, which is -2 as a signed 16-bit number; version 0 stores 0.
    const uint8_t compression = version > 0 ? 0xFF : 0;  // -2 in QuickTime descriptions
    const Bytes common = {
        0,           0,
        0,           0,
        0,           0,
        0,           1,  // reserved, data_reference_index 1
        0,           uint8_t(version),
        0,           0,
        0,           0,
        0,           0,  // version, revision level, vendor
        0,           2,
        0,           16,
        compression, uint8_t(compression == 0 ? 0 : 0xFE),  // stereo, 16 bits
        0,           0,
        0xAC,        0x44,
        0,           0,  // packet size, 44 100 Hz (16.16)
    };
    if (version == 1)  // samples per packet 1024, bytes per packet, frame and sample
        return Cat({common, {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2}});
    // Version 2 shares only the leading fields and has fixed values where the others keep channels
    // and rate, so it is built separately and common is not used.
    if (version == 2)
        return SoundFieldsV2(2, 44100);
    return common;
}

// Takes any channel count and rate, so rows can pass values that no valid entry holds. 0x80000000
// channels is negative when read as a signed 32-bit number, and 2^31 Hz is one more than such a
// number can hold.
Bytes SoundFieldsV2(uint32_t channels, double rate) {
    uint64_t bits = 0;
    // Copies the bit pattern without converting the number, so a NaN gets through as well.
    std::memcpy(&bits, &rate, sizeof bits);
    // The structure size of 72 counts the 8-byte box header along with the 64 bytes built here, so
    // it must change if a field is added.
    Bytes fields = {
        0, 0, 0, 0,  0,    0,    0, 1,              // reserved, data_reference_index 1
        0, 2, 0, 0,  0,    0,    0, 0,              // version 2, revision level, vendor
        0, 3, 0, 16, 0xFF, 0xFE, 0, 0, 0, 1, 0, 0,  // always 3, 16, -2, 0, 65536
        0, 0, 0, 72,                                // size of the structure
    };
    // Shifting from the top byte down gives big-endian output whatever the host's byte order.
    // 44100 comes out as 40 E5 88 80 and four zero bytes.
    for (int shift = 56; shift >= 0; shift -= 8)  // sample rate, 64-bit float
        fields.push_back(uint8_t(bits >> shift));
    return Cat({fields,
                {uint8_t(channels >> 24), uint8_t(channels >> 16), uint8_t(channels >> 8),
                 uint8_t(channels)},
                {0x7F, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0},  // always 0x7F000000, 16 bits, flags
                {0, 0, 0, 0, 0, 0, 4, 0}});                // bytes per packet, 1024 frames
}

// Nests the descriptors: DecSpecificInfo in DecoderConfigDescriptor in ES_Descriptor, with
// lengthBytes applied to all of them. The caller's flags byte must be followed by the fields it
// announces: 0x80 by a two-byte ES_ID, 0x40 by a length and a URL, 0x20 by a two-byte OCR ID. Some
// rows break this on purpose, such as a URL length of 0x7F with no URL behind it.
Bytes Esds(uint8_t objectType, const Bytes* specific, const Bytes& esFlagsAndFields,
           int lengthBytes) {
    Bytes config = DecoderConfigFields(objectType);
    // Tests the pointer and not the contents, so an empty vector still adds a descriptor of two or
    // more bytes.
    if (specific != nullptr)
        config = Cat({config, Descriptor(0x05, *specific, lengthBytes)});
    const Bytes es = Cat({{0x00, 0x01},
                          esFlagsAndFields,
                          Descriptor(0x04, config, lengthBytes),
                          Descriptor(0x06, {0x02}, lengthBytes)});
    // The four zero bytes are the version and flags of the full box, as BoxOf() adds only size and
    // type. With 4-byte lengths the kLc payload grows from 31 to 43 bytes: 3 more for each of four
    // descriptors.
    return Cat({{0, 0, 0, 0}, Descriptor(0x03, es, lengthBytes)});
}

Bytes AacEsds(const Bytes& audioSpecificConfig) {
    return Esds(0x40, &audioSpecificConfig);
}

const std::vector<EntryCase>& EntryCases() {
    // Built on the first call, which must come after this file's constants are initialised:
    // MakeCases() reads kLc and kAvcRecord, which are themselves built at run time. Later calls
    // return the same vector, so references to its rows stay valid.
    static const std::vector<EntryCase> cases = MakeCases();
    return cases;
}

}  // namespace SampleEntryBytes
