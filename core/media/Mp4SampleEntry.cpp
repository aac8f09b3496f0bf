// What libavformat makes of a sample description was observed, not read from
// its source: files written by ffmpeg (mp4 and mov) with their stsd patched
// field by field, and the codec_tag, codec_id and extradata of the stream
// that libavformat 59 gives for each (tests/media/sample_entry_e2e_test.cpp
// compares the two).
#include "core/media/Mp4SampleEntry.h"

#include <algorithm>
#include <cstring>

#include "core/media/BitWriter.h"
#include "core/media/Mp4Descriptors.h"

namespace Media {
namespace {

// reserved (6 bytes), data_reference_index (2)
constexpr size_t kSampleEntryFields = 8;
// The sample entry fields, then pre_defined/reserved (16), width, height (4),
// resolutions (8), reserved (4), frame_count (2), compressorname (32),
// depth (2), pre_defined: the colour table id (2).
constexpr size_t kVisualEntryFields = 78;
constexpr size_t kVisualDepthAt = 74;
// The sample entry fields, then version, revision level (4), vendor (4),
// channel count, sample size, compression id, packet size (8), sample rate (4).
constexpr size_t kSoundEntryFields = 28;
// Version 1: samples per packet, bytes per packet, bytes per frame, bytes per sample.
constexpr size_t kSoundVersion1Fields = 16;

// The object type indications that libavformat reads as a codec of their own,
// by trying every value in an mp4a entry; the others leave the entry's AAC.
constexpr uint8_t kOtherCodecObjectTypes[] = {
    0x01, 0x02,                          // MPEG-4 systems
    0x08,                                // timed text
    0x20, 0x21, 0x23,                    // MPEG-4 visual, H.264, HEVC
    0x41, 0x42, 0x43, 0x44, 0x45,        // MPEG-2 video
    0x49, 0x4B,                          // MPEG audio layer 3
    0x4A,                                // MPEG-1 video
    0x4C, 0x4D, 0x4E,                    // JPEG, PNG, JPEG 2000
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65,  // MPEG-2 video
    0x69, 0x6B,                          // MPEG-2 and MPEG-1 audio
    0x6A,                                // MPEG-1 video
    0x6C, 0x6D, 0x6E,                    // JPEG, PNG, JPEG 2000
    0xA3, 0xA4,                          // VC-1, Dirac
    0xA5, 0xA6, 0xA9,                    // AC-3, E-AC-3, DTS
    0xAD, 0xB1, 0xC1,                    // Opus, VP9, FLAC
    0xD0, 0xD1, 0xDD, 0xE0, 0xE1,        // TSCC2, EVRC, Vorbis, DVD subtitles, QCELP
};
// Of those, the ones whose decoder-specific information libavformat skips
// (MPEG audio): an empty one does not make it refuse the file.
constexpr uint8_t kSkippedConfigObjectTypes[] = {0x69, 0x6B};

// AudioSpecificConfig object types.
constexpr uint32_t kEscapeObjectType = 31;
constexpr uint32_t kObjectTypeSbr = 5;
constexpr uint32_t kObjectTypePs = 29;
constexpr uint32_t kObjectTypeAls = 36;
constexpr uint32_t kExplicitFrequency = 15;
// Channel configurations from this one up make libavformat refuse the file.
constexpr uint32_t kRefusedChannels = 14;

// What libavformat makes of an mp4a entry's decoder configuration.
enum class Reading { Aac, OtherCodec, Unknown };

template <size_t N>
bool Contains(const uint8_t (&values)[N], uint8_t value) {
    return std::find(values, values + N, value) != values + N;
}

uint32_t ReadObjectType(BitReader& bits) {
    const uint32_t type = bits.Read(5);
    return type == kEscapeObjectType ? 32 + bits.Read(6) : type;
}

void SkipFrequency(BitReader& bits) {
    if (bits.Read(4) == kExplicitFrequency)
        bits.Read(24);
}

// Found by patching configurations of every length from 1 to 13 bytes, with
// their leading fields drawn at random: libavformat refuses channel
// configurations 14 and 15 and the ALS configurations made so; it reads the
// (core) object types 29 and 32-34 as MPEG-1/2 audio in MPEG-4, and the others
// as AAC. Fields that run past the configuration are read from the bytes
// that follow it in the file, and a PS configuration whose core object type
// is 0 depends on more than its fields: both are Unknown.
Reading ReadAudioSpecificConfig(const std::vector<uint8_t>& config) {
    BitReader bits(config.data(), config.size());
    const uint32_t type = ReadObjectType(bits);
    SkipFrequency(bits);
    const uint32_t channels = bits.Read(4);
    uint32_t coreType = type;
    if (type == kObjectTypeSbr || type == kObjectTypePs) {
        SkipFrequency(bits);  // the extension's
        coreType = ReadObjectType(bits);
    }
    if (bits.Overrun() || channels >= kRefusedChannels || type == kObjectTypeAls ||
        coreType == kObjectTypeAls || (type == kObjectTypePs && coreType == 0))
        return Reading::Unknown;
    if (coreType == kObjectTypePs || (coreType >= 32 && coreType <= 34))
        return Reading::OtherCodec;
    return Reading::Aac;
}

// `hasConfig`: the esds holds a DecSpecificInfo, which may be empty.
Reading ReadMp4a(const SampleEntry& entry, bool hasConfig) {
    if (hasConfig && entry.decoderConfig.empty() &&
        !Contains(kSkippedConfigObjectTypes, entry.objectType))
        return Reading::Unknown;  // refused
    if (entry.hasEsds && Contains(kOtherCodecObjectTypes, entry.objectType))
        return Reading::OtherCodec;
    if (!hasConfig)
        return Reading::Aac;
    return ReadAudioSpecificConfig(entry.decoderConfig);
}

// libavformat reads the descriptors front to back without keeping to their
// lengths: after the DecoderConfigDescriptor's fields it takes whatever
// descriptor comes next, inside the descriptor or after it. The layouts in
// which both readings agree are accepted.
bool ParseEsds(const Box& esds, SampleEntry* entry, bool* hasConfig) {
    ByteReader reader = esds.Reader();
    ByteReader es;
    ByteReader decoderConfig;
    if (!ReadEsdsDescriptors(reader, &es, &decoderConfig))
        return false;
    entry->objectType = decoderConfig.U8();
    decoderConfig.Skip(kDecoderConfigFields - 1);
    if (!decoderConfig.Ok())
        return false;
    *hasConfig = decoderConfig.Remaining() > 0;
    if (!*hasConfig) {
        // What follows is read as the descriptor: it must be there, and not one.
        ByteReader& next = es.Remaining() > 0 ? es : reader;
        return next.Remaining() > 0 && next.U8() != kDecoderSpecificInfoTag;
    }
    ByteReader specific;
    uint8_t tag = 0;
    if (!ReadDescriptor(decoderConfig, &tag, &specific) || tag != kDecoderSpecificInfoTag)
        return false;
    const size_t size = specific.Remaining();
    const uint8_t* bytes = specific.Bytes(size);
    entry->decoderConfig.assign(bytes, bytes + size);
    return true;
}

// The child boxes of a sound entry (and of its wave box) that libavformat
// reads without changing its view of the track, whatever they hold; of the
// others, many change it (glbl, wfex, dOps ...) or make the file refused.
bool IsPlainSoundChild(uint32_t type) {
    switch (type) {
        case FourCc("esds"):
        case FourCc("btrt"):
        case FourCc("chan"):
        case FourCc("frma"):
        case FourCc("enda"):
        case FourCc("mp4a"):
        case 0:  // the terminator of a wave box
            return true;
        default:
            return false;
    }
}

// Collects the esds boxes among `parent`'s children and those of its wave
// boxes; false for a list of boxes not read whole or a box not known plain.
bool FindEsds(const Box& parent, bool inWave, std::vector<Box>* found) {
    BoxIterator children(parent);
    Box child;
    while (children.Next(&child)) {
        if (child.type == FourCc("wave") && !inWave) {
            if (!FindEsds(child, true, found))
                return false;
        } else if (!IsPlainSoundChild(child.type)) {
            return false;
        } else if (child.type == FourCc("esds")) {
            found->push_back(child);
        }
    }
    return children.Whole();
}

// A version 2 sound description's fields after the version 0 ones: size of
// the structure (4), sample rate as a 64-bit float (8), channel count (4),
// then 0x7F000000, bits per channel, format flags, bytes per packet and
// frames per packet (4 each).
bool ReadSoundVersion2(ByteReader& reader) {
    reader.Skip(4);
    const uint64_t bits = reader.U64();
    const uint32_t channels = reader.U32();
    reader.Skip(20);
    double rate = 0;
    static_assert(sizeof rate == sizeof bits, "IEEE double");
    std::memcpy(&rate, &bits, sizeof rate);
    return reader.Ok() && channels < 0x80000000u && rate >= 0 && rate < 2147483648.0;
}

// Reads a sound entry's fields up to its child boxes: those of its version
// (0, 1 or 2). False for another version or fields that do not fit.
bool SkipSoundFields(ByteReader& reader) {
    reader.Skip(kSampleEntryFields);
    const uint16_t version = reader.U16();
    reader.Skip(kSoundEntryFields - kSampleEntryFields - 2);
    if (version == 1)
        reader.Skip(kSoundVersion1Fields);
    else if (version == 2 && !ReadSoundVersion2(reader))
        return false;
    return reader.Ok() && version <= 2;
}

bool ParseSound(const Box& sound, SampleEntry* entry) {
    ByteReader reader = sound.Reader();
    if (!SkipSoundFields(reader))
        return false;
    const Box children = {sound.type, sound.payload + reader.Position(), reader.Remaining()};
    std::vector<Box> esds;
    if (!FindEsds(children, false, &esds) || esds.size() > 1)
        return false;  // libavformat reads every esds, the last one counts
    bool hasConfig = false;
    if (!esds.empty()) {
        entry->hasEsds = true;
        if (!ParseEsds(esds.front(), entry, &hasConfig))
            return false;
    }
    return ReadMp4a(*entry, hasConfig) != Reading::Unknown;
}

// The child boxes of a visual entry that libavformat reads without changing
// its view of the track: other boxes (glbl, hvcC ...) give it another decoder
// configuration, or make it refuse the file for some of what they may hold.
bool IsPlainVisualChild(const Box& child) {
    switch (child.type) {
        case FourCc("avcC"):
        case FourCc("btrt"):
        case FourCc("pasp"):
        case FourCc("colr"):
        case FourCc("clap"):
        case FourCc("gama"):
        case FourCc("chrm"):
            return true;
        case FourCc("fiel"):
            return child.size >= 2;
        default:
            return false;
    }
}

bool ParseVisual(const Box& visual, SampleEntry* entry) {
    ByteReader reader = visual.Reader();
    reader.Skip(kVisualDepthAt);
    const uint16_t depth = reader.U16();
    const uint16_t colourTable = reader.U16();
    if (!reader.Ok())
        return false;
    // libavformat then reads a palette where the child boxes begin.
    const uint16_t bits = depth & 0x1F;
    if (colourTable == 0 && (bits == 1 || bits == 2 || bits == 4 || bits == 8))
        return false;
    BoxIterator children(visual.payload + kVisualEntryFields, visual.size - kVisualEntryFields);
    Box child;
    bool found = false;
    while (children.Next(&child)) {
        if (!IsPlainVisualChild(child))
            return false;
        if (child.type == FourCc("avcC") && !found) {
            entry->decoderConfig.assign(child.payload, child.payload + child.size);
            found = true;  // libavformat keeps the first
        }
    }
    return children.Whole();
}

}  // namespace

bool ParseSampleDescriptions(const Box& stsd, SampleEntry* entry) {
    *entry = SampleEntry();
    ByteReader reader = stsd.Reader();
    reader.Skip(4);  // version, flags
    const uint32_t count = reader.U32();
    // The entry's header as stored: libavformat refuses a size of 0 or 1.
    const uint32_t size = reader.U32();
    const uint32_t type = reader.U32();
    if (!reader.Ok() || count != 1 || size < 8 + kSampleEntryFields)
        return false;
    const uint8_t* payload = reader.Bytes(size - 8);
    if (payload == nullptr)
        return false;
    const Box box = {type, payload, size - 8};
    entry->type = type;
    entry->box.assign(payload - 8, payload + (size - 8));
    switch (type) {
        case FourCc("avc1"):
            return ParseVisual(box, entry);
        case FourCc("mp4a"):
            return ParseSound(box, entry);
        default:
            return true;
    }
}

bool SoundEntryHoldsEsds(const SampleEntry& entry, bool* holds) {
    if (entry.box.size() < 8)
        return false;
    const Box sound = {entry.type, entry.box.data() + 8, entry.box.size() - 8};
    ByteReader reader = sound.Reader();
    if (!SkipSoundFields(reader))
        return false;
    *holds = false;
    BoxIterator children(sound.payload + reader.Position(), reader.Remaining());
    Box child;
    while (children.Next(&child)) {
        if (child.type == FourCc("esds")) {
            *holds = true;
        } else if (child.type == FourCc("wave")) {
            Box inner;
            for (BoxIterator wave(child); wave.Next(&inner);)
                *holds = *holds || inner.type == FourCc("esds");
        }
    }
    return children.Whole();
}

bool CarriesAac(const SampleEntry& entry) {
    return entry.type == FourCc("mp4a") &&
           ReadMp4a(entry, !entry.decoderConfig.empty()) == Reading::Aac;
}

}  // namespace Media
