#include "core/media/AudioCodecConfig.h"

#include <cstdio>

#include "core/media/BitWriter.h"
#include "core/media/Mp4Descriptors.h"

namespace Media {
namespace {

using Codec = StreamFacts::Codec;

// Object type indications.
constexpr uint8_t kMpeg4Audio = 0x40;
constexpr uint8_t kMpeg2AacMain = 0x66;
constexpr uint8_t kMpeg2AacSsr = 0x68;
constexpr uint8_t kMpeg2Audio = 0x69;
constexpr uint8_t kMpeg1Audio = 0x6B;

// AudioSpecificConfig.
constexpr uint32_t kEscapeObjectType = 31;
constexpr uint32_t kObjectTypeSbr = 5;
constexpr uint32_t kObjectTypePs = 29;
constexpr uint32_t kObjectTypeLayer3 = 34;
constexpr uint32_t kExplicitFrequency = 15;
constexpr uint32_t kSamplingRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
// Channels of each channel_configuration; 0 is told by a program config element.
constexpr uint16_t kAacChannels[] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};

// AC-3 and E-AC-3.
constexpr uint32_t kAc3Rates[] = {48000, 44100, 32000};
// Full-bandwidth channels of each acmod: 1+1, 1/0, 2/0, 3/0, 2/1, 3/1, 2/2, 3/2.
constexpr uint16_t kAc3Channels[] = {2, 1, 2, 3, 3, 4, 4, 5};
// chan_loc bits (least significant first) that stand for a pair of
// channels: Lc/Rc, Lrs/Rrs, Lsd/Rsd, Lw/Rw, Lvh/Rvh; the others (Cs, Ts,
// Cvh, LFE2) for one.
constexpr uint32_t kChanLocPairs = 0x073;
constexpr uint32_t kChanLocBits = 9;

constexpr uint32_t kOpusRate = 48000;

void SetCodec(Codec codec, const char* name, const std::string& codecs, StreamFacts* facts) {
    facts->codec = codec;
    facts->name = name;
    facts->codecs = codecs;
}

bool IsAacObjectType(uint32_t type) {
    switch (type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:  // Main to TwinVQ, SBR
        case 17:
        case 19:
        case 20:
        case 22:
        case 23:  // error-resilient AAC
        case 29:
        case 39:
        case 42:  // PS, ER AAC ELD, USAC
            return true;
        default:
            return false;
    }
}

uint32_t ReadObjectType(BitReader& bits) {
    const uint32_t type = bits.Read(5);
    return type == kEscapeObjectType ? 32 + bits.Read(6) : type;
}

// 0 for a reserved index.
uint32_t ReadSamplingRate(BitReader& bits) {
    const uint32_t index = bits.Read(4);
    if (index == kExplicitFrequency)
        return bits.Read(24);
    return index < sizeof kSamplingRates / sizeof kSamplingRates[0] ? kSamplingRates[index] : 0;
}

// The AudioSpecificConfig of MPEG-4 audio: its first object type names the
// stream; with explicit SBR or PS the output rate is the extension's and PS
// makes stereo of a mono core.
bool ReadAudioSpecificConfig(ByteReader config, StreamFacts* facts) {
    const size_t size = config.Remaining();
    BitReader bits(config.Bytes(size), size);
    const uint32_t type = ReadObjectType(bits);
    uint32_t rate = ReadSamplingRate(bits);
    const uint32_t channelConfig = bits.Read(4);
    if (type == kObjectTypeSbr || type == kObjectTypePs) {
        rate = ReadSamplingRate(bits);
        ReadObjectType(bits);  // the core's
    }
    if (size == 0 || bits.Overrun() || rate == 0)
        return false;
    if (type == kObjectTypeLayer3) {
        DescribeMp3(facts);
    } else if (IsAacObjectType(type)) {
        char codecs[16];
        std::snprintf(codecs, sizeof codecs, "mp4a.40.%u", unsigned(type));
        SetCodec(Codec::Aac, "aac", codecs, facts);
    } else {
        return false;
    }
    facts->sampleRate = rate;
    if (kAacChannels[channelConfig] != 0)
        facts->channels = kAacChannels[channelConfig];
    if (type == kObjectTypePs && facts->channels == 1)
        facts->channels = 2;
    return true;
}

}  // namespace

bool DescribeEsds(const Box& esds, StreamFacts* facts) {
    ByteReader reader = esds.Reader();
    ByteReader es;
    ByteReader decoderConfig;
    if (!ReadEsdsDescriptors(reader, &es, &decoderConfig))
        return false;
    const uint8_t objectType = decoderConfig.U8();
    decoderConfig.Skip(kDecoderConfigFields - 1);
    if (!decoderConfig.Ok())
        return false;
    if (objectType == kMpeg2Audio || objectType == kMpeg1Audio) {
        DescribeMp3(facts);
        return true;
    }
    ByteReader specific;
    uint8_t tag = 0;
    const bool hasSpecific = decoderConfig.Remaining() > 0 &&
                             ReadDescriptor(decoderConfig, &tag, &specific) &&
                             tag == kDecoderSpecificInfoTag;
    if (objectType == kMpeg4Audio)
        return hasSpecific && ReadAudioSpecificConfig(specific, facts);
    if (objectType < kMpeg2AacMain || objectType > kMpeg2AacSsr)
        return false;
    char codecs[16];
    std::snprintf(codecs, sizeof codecs, "mp4a.%02X", unsigned(objectType));
    SetCodec(Codec::Aac, "aac", codecs, facts);
    if (hasSpecific && specific.Remaining() >= 2) {
        // The same leading fields as an AudioSpecificConfig.
        const size_t size = specific.Remaining();
        BitReader bits(specific.Bytes(size), size);
        bits.Read(5);
        const uint32_t rate = ReadSamplingRate(bits);
        const uint32_t channels = kAacChannels[bits.Read(4)];
        facts->sampleRate = rate != 0 ? rate : facts->sampleRate;
        facts->channels = channels != 0 ? uint16_t(channels) : facts->channels;
    }
    return true;
}

void DescribeMp3(StreamFacts* facts) {
    SetCodec(Codec::Mp3, "mp3", "mp4a.40.34", facts);
}

bool DescribeAc3Config(const Box& dac3, StreamFacts* facts) {
    // fscod (2), bsid (5), bsmod (3), acmod (3), lfeon (1), bit_rate_code (5), reserved (5)
    if (dac3.size < 3)
        return false;
    BitReader bits(dac3.payload, dac3.size);
    const uint32_t fscod = bits.Read(2);
    bits.Read(8);
    const uint32_t acmod = bits.Read(3);
    const uint32_t lfeon = bits.Read(1);
    SetCodec(Codec::Ac3, "ac3", "ac-3", facts);
    if (fscod < 3)
        facts->sampleRate = kAc3Rates[fscod];
    facts->channels = uint16_t(kAc3Channels[acmod] + lfeon);
    return true;
}

bool DescribeEac3Config(const Box& dec3, StreamFacts* facts) {
    // data_rate (13), num_ind_sub (3), then per independent substream:
    // fscod (2), bsid (5), reserved (1), asvc (1), bsmod (3), acmod (3),
    // lfeon (1), reserved (3), num_dep_sub (4), chan_loc (9) when
    // num_dep_sub > 0 else reserved (1).
    if (dec3.size < 5)
        return false;
    BitReader bits(dec3.payload, dec3.size);
    bits.Read(16);
    const uint32_t fscod = bits.Read(2);
    bits.Read(10);
    const uint32_t acmod = bits.Read(3);
    const uint32_t lfeon = bits.Read(1);
    bits.Read(3);
    const uint32_t dependents = bits.Read(4);
    uint32_t added = 0;
    if (dependents > 0) {
        const uint32_t chanLoc = bits.Read(kChanLocBits);
        for (uint32_t bit = 0; bit < kChanLocBits; ++bit) {
            if (chanLoc >> bit & 1)
                added += (kChanLocPairs >> bit & 1) ? 2 : 1;
        }
    }
    if (bits.Overrun())
        return false;
    SetCodec(Codec::Eac3, "eac3", "ec-3", facts);
    if (fscod < 3)
        facts->sampleRate = kAc3Rates[fscod];
    facts->channels = uint16_t(kAc3Channels[acmod] + lfeon + added);
    return true;
}

bool DescribeOpusConfig(const Box& dOps, StreamFacts* facts) {
    // Version (8, 0), OutputChannelCount (8), PreSkip (16), InputSampleRate
    // (32), OutputGain (16), ChannelMappingFamily (8), then the mapping.
    ByteReader reader = dOps.Reader();
    const uint8_t version = reader.U8();
    const uint8_t channels = reader.U8();
    reader.Skip(8);
    if (!reader.Ok() || version != 0 || channels == 0)
        return false;
    SetCodec(Codec::Opus, "opus", "opus", facts);
    facts->channels = channels;
    facts->sampleRate = kOpusRate;
    return true;
}

bool DescribeFlacConfig(const Box& dfLa, StreamFacts* facts) {
    // A full box, then FLAC metadata blocks, STREAMINFO first: last-block
    // flag (1), type (7, 0), length (24, 34), minimum and maximum block size
    // (16 each), minimum and maximum frame size (24 each), sample rate (20),
    // channels - 1 (3), bits per sample - 1 (5), ...
    ByteReader reader = dfLa.Reader();
    reader.Skip(4);
    const uint8_t blockType = reader.U8() & 0x7F;
    const uint32_t length = reader.U24();
    ByteReader streamInfo = reader.Take(length);
    streamInfo.Skip(10);
    const uint8_t* fields = streamInfo.Bytes(3);
    if (!reader.Ok() || blockType != 0 || fields == nullptr)
        return false;
    BitReader bits(fields, 3);
    const uint32_t rate = bits.Read(20);
    const uint32_t channels = bits.Read(3) + 1;
    SetCodec(Codec::Flac, "flac", "fLaC", facts);
    facts->sampleRate = rate;
    facts->channels = uint16_t(channels);
    return true;
}

}  // namespace Media
