#include "core/media/CodecString.h"

#include <algorithm>
#include <cstring>

#include "core/media/AudioCodecConfig.h"
#include "core/media/Mp4Box.h"
#include "core/media/VideoCodecConfig.h"

namespace Media {
namespace {

using Codec = StreamFacts::Codec;

// The sample entry fields (reserved, data_reference_index: 8 bytes), then pre_defined/reserved
// (16), width, height, resolutions (8), reserved (4), frame_count (2), compressorname (32), depth
// (2), pre_defined (2).
constexpr size_t kVisualEntryFields = 78;
constexpr size_t kVisualWidthAt = 24;
// The sample entry fields, then version, revision level (2), vendor (4),
// channel count, sample size, compression id, packet size (2 each), sample
// rate (16.16 fixed point).
constexpr size_t kSoundEntryFields = 28;
constexpr size_t kSoundVersionAt = 8;
constexpr size_t kSoundChannelsAt = 16;
constexpr size_t kSoundRateAt = 24;
// Version 1: samples per packet, bytes per packet, bytes per frame, bytes per sample.
constexpr size_t kSoundVersion1Fields = 16;
// Version 2: size of the structure (4), sample rate as a 64-bit float,
// channel count (4), then 0x7F000000, bits per channel, format flags, bytes
// per packet, frames per packet (4 each).
constexpr size_t kSoundVersion2Fields = 36;

bool IsVisualType(uint32_t type) {
    switch (type) {
        case FourCc("avc1"):
        case FourCc("avc3"):
        case FourCc("hvc1"):
        case FourCc("hev1"):
        case FourCc("av01"):
        case FourCc("vp09"):
            return true;
        default:
            return false;
    }
}

bool IsSoundType(uint32_t type) {
    switch (type) {
        case FourCc("mp4a"):
        case FourCc(".mp3"):
        case FourCc("ac-3"):
        case FourCc("ec-3"):
        case FourCc("Opus"):
        case FourCc("fLaC"):
            return true;
        default:
            return false;
    }
}

// The entry's type and its payload (after the size and type fields, and the
// 64-bit size when it has one); false when its size does not fit `size`.
bool ReadEntryBox(const uint8_t* data, size_t size, Box* entry) {
    ByteReader reader(data, size);
    uint64_t boxSize = reader.U32();
    entry->type = reader.U32();
    if (boxSize == 1)
        boxSize = reader.U64();
    else if (boxSize == 0)
        boxSize = size;
    const size_t header = reader.Position();
    if (!reader.Ok() || boxSize < header || boxSize > size)
        return false;
    entry->payload = data + header;
    entry->size = size_t(boxSize) - header;
    return true;
}

// The first child of `children` of `type`, looking into a QuickTime wave box
// too when `inWave`. False when there is none, or when the boxes are not read
// whole (a child that runs past its parent).
bool FindConfig(const Box& children, uint32_t type, bool inWave, Box* config) {
    BoxIterator walk(children);
    Box child;
    bool found = false;
    while (walk.Next(&child)) {
        if (found)
            continue;
        if (child.type == type) {
            *config = child;
            found = true;
        } else if (inWave && child.type == FourCc("wave")) {
            found = FindConfig(child, type, false, config);
        }
    }
    return walk.Whole() && found;
}

bool ChildrenWhole(const Box& children) {
    BoxIterator walk(children);
    Box child;
    while (walk.Next(&child)) {
    }
    return walk.Whole();
}

bool DescribeVisual(const Box& entry, StreamFacts* facts) {
    ByteReader fields = entry.Reader();
    fields.Skip(kVisualWidthAt);
    facts->width = fields.U16();
    facts->height = fields.U16();
    if (!fields.Ok() || entry.size < kVisualEntryFields)
        return false;
    const Box children = {entry.type, entry.payload + kVisualEntryFields,
                          entry.size - kVisualEntryFields};
    Box config;
    switch (entry.type) {
        case FourCc("avc1"):
        case FourCc("avc3"):
            return FindConfig(children, FourCc("avcC"), false, &config) &&
                   DescribeAvcConfig(entry.type, config, facts);
        case FourCc("hvc1"):
        case FourCc("hev1"):
            return FindConfig(children, FourCc("hvcC"), false, &config) &&
                   DescribeHevcConfig(entry.type, config, facts);
        case FourCc("av01"):
            return FindConfig(children, FourCc("av1C"), false, &config) &&
                   DescribeAv1Config(config, facts);
        default:
            return FindConfig(children, FourCc("vpcC"), false, &config) &&
                   DescribeVp9Config(config, facts);
    }
}

// The channel count and rate of the sound description itself, and where its
// child boxes begin.
bool ReadSoundFields(const Box& entry, StreamFacts* facts, size_t* fieldsSize) {
    ByteReader fields = entry.Reader();
    fields.Skip(kSoundVersionAt);
    const uint16_t version = fields.U16();
    fields.Skip(kSoundChannelsAt - kSoundVersionAt - 2);
    facts->channels = fields.U16();
    fields.Skip(kSoundRateAt - kSoundChannelsAt - 2);
    facts->sampleRate = fields.U32() >> 16;
    *fieldsSize = kSoundEntryFields;
    if (version == 1) {
        *fieldsSize += kSoundVersion1Fields;
    } else if (version == 2) {
        fields.Skip(4);
        const uint64_t bits = fields.U64();
        const uint32_t channels = fields.U32();
        double rate = 0;
        static_assert(sizeof rate == sizeof bits, "IEEE double");
        std::memcpy(&rate, &bits, sizeof rate);
        if (!(rate >= 0 && rate < 4294967296.0) || channels > 0xFFFF)
            return false;
        facts->sampleRate = uint32_t(rate);
        facts->channels = uint16_t(channels);
        *fieldsSize += kSoundVersion2Fields;
    } else if (version != 0) {
        return false;
    }
    return fields.Ok() && entry.size >= *fieldsSize;
}

bool DescribeSound(const Box& entry, StreamFacts* facts) {
    size_t fieldsSize = 0;
    if (!ReadSoundFields(entry, facts, &fieldsSize))
        return false;
    const Box children = {entry.type, entry.payload + fieldsSize, entry.size - fieldsSize};
    Box config;
    switch (entry.type) {
        case FourCc("mp4a"):
            return FindConfig(children, FourCc("esds"), true, &config) &&
                   DescribeEsds(config, facts);
        case FourCc(".mp3"):
            DescribeMp3(facts);
            return ChildrenWhole(children);
        case FourCc("ac-3"):
            return FindConfig(children, FourCc("dac3"), true, &config) &&
                   DescribeAc3Config(config, facts);
        case FourCc("ec-3"):
            return FindConfig(children, FourCc("dec3"), true, &config) &&
                   DescribeEac3Config(config, facts);
        case FourCc("Opus"):
            return FindConfig(children, FourCc("dOps"), false, &config) &&
                   DescribeOpusConfig(config, facts);
        default:
            return FindConfig(children, FourCc("dfLa"), false, &config) &&
                   DescribeFlacConfig(config, facts);
    }
}

}  // namespace

bool StreamFacts::IsVideo() const {
    return codec == Codec::H264 || codec == Codec::Hevc || codec == Codec::Av1 ||
           codec == Codec::Vp9;
}

bool DescribeSampleEntry(const uint8_t* data, size_t size, StreamFacts* facts) {
    *facts = StreamFacts();
    Box entry;
    if (data == nullptr || !ReadEntryBox(data, size, &entry))
        return false;
    if (IsVisualType(entry.type))
        return DescribeVisual(entry, facts);
    if (IsSoundType(entry.type))
        return DescribeSound(entry, facts);
    return false;
}

std::string CodecsAttribute(const std::vector<StreamFacts>& tracks) {
    std::vector<std::string> listed;
    for (bool video : {true, false}) {
        for (const StreamFacts& track : tracks) {
            if (track.IsVideo() == video && !track.codecs.empty() &&
                std::find(listed.begin(), listed.end(), track.codecs) == listed.end())
                listed.push_back(track.codecs);
        }
    }
    std::string joined;
    for (const std::string& codecs : listed)
        joined += (joined.empty() ? "" : ",") + codecs;
    return joined;
}

}  // namespace Media
