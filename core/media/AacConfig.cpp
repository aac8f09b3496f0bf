/*
 * Translates the AudioSpecificConfig of an AAC track into the few fields an ADTS header carries,
 * and writes that header for each frame. ParseAudioSpecificConfig fills an AdtsConfig once its
 * checks have passed, and WriteAdtsHeader packs it bit by bit together with the frame's length.
 */
#include "core/media/AacConfig.h"

#include <cstring>

#include "core/media/BitWriter.h"

namespace Media {
namespace {

// The position in this table is the index written to the header, so the order is fixed. Indexes 13
// and 14 have no entry and are rejected.
constexpr uint32_t kSamplingRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
constexpr uint32_t kExplicitFrequency = 15;
constexpr uint32_t kEscapeObjectType = 31;
constexpr uint32_t kObjectTypeSbr = 5;
constexpr uint32_t kObjectTypePs = 29;
constexpr uint32_t kMaxAdtsChannels = 7;

// Types above 30 use an escape: five bits of 31, then six more bits. For example 31 followed by 2
// gives 32 + 2 = 34.
uint32_t ReadObjectType(BitReader& reader) {
    const uint32_t type = reader.Read(5);
    return type == kEscapeObjectType ? 32 + reader.Read(6) : type;
}

// Returns the sampling_frequency_index, or -1 for a frequency outside the table.
int ReadSamplingIndex(BitReader& reader) {
    const uint32_t index = reader.Read(4);
    if (index != kExplicitFrequency)
        return index < sizeof(kSamplingRates) / sizeof(kSamplingRates[0]) ? int(index) : -1;
    const uint32_t frequency = reader.Read(24);
    for (size_t i = 0; i < sizeof(kSamplingRates) / sizeof(kSamplingRates[0]); ++i) {
        if (kSamplingRates[i] == frequency)
            return int(i);
    }
    return -1;
}

}  // namespace

bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AdtsConfig* config) {
    // The shortest layout takes 5 + 4 + 4 = 13 bits, hence two bytes. The bytes 0x12 0x10 split
    // into 00010 0100 0010: object type 2, index 4 and 2 channels, stored as profile 1.
    if (data == nullptr || size < 2)
        return false;
    BitReader reader(data, size);
    uint32_t objectType = ReadObjectType(reader);
    const int samplingIndex = ReadSamplingIndex(reader);
    const uint32_t channels = reader.Read(4);
    if (objectType == kObjectTypeSbr || objectType == kObjectTypePs) {
        // Explicit HE-AAC: the extension rate follows, then the core object type.
        if (ReadSamplingIndex(reader) < 0)
            return false;
        objectType = ReadObjectType(reader);
    }
    // Reads past the end yield zeros, which could pass for valid fields, so one overrun check
    // after the last read covers them all.
    if (reader.Overrun() || samplingIndex < 0 || channels > kMaxAdtsChannels)
        return false;
    // The header's profile field has two bits, so type - 1 must lie in 0 to 3.
    if (objectType < 1 || objectType > 4)
        return false;
    config->mpegId = 0;
    config->profile = uint8_t(objectType - 1);
    config->samplingIndex = uint8_t(samplingIndex);
    config->channels = uint8_t(channels);
    return true;
}

bool WriteAdtsHeader(const AdtsConfig& config, uint32_t rawLength,
                     uint8_t header[kAdtsHeaderSize]) {
    // Comparing with 8191 - 7 = 8184 avoids adding to rawLength, which could wrap for huge values.
    if (rawLength > kAdtsMaxFrameLength - kAdtsHeaderSize)
        return false;
    std::memset(header, 0, kAdtsHeaderSize);
    BitWriter bits(header, kAdtsHeaderSize);
    bits.WriteBits(0xFFF, 12);                // syncword
    bits.WriteBits(config.mpegId, 1);         // ID
    bits.WriteBits(0, 2);                     // layer
    bits.WriteBits(1, 1);                     // protection_absent: no CRC
    bits.WriteBits(config.profile, 2);        // profile
    bits.WriteBits(config.samplingIndex, 4);  // sampling_frequency_index
    bits.WriteBits(0, 1);                     // private_bit
    bits.WriteBits(config.channels, 3);       // channel_configuration
    bits.WriteBits(0, 4);                     // original/copy, home, copyright id bit and start
    bits.WriteBits(rawLength + kAdtsHeaderSize, 13);  // frame_length
    bits.WriteBits(0x7FF, 11);                        // adts_buffer_fullness: variable rate
    bits.WriteBits(0, 2);                             // number_of_raw_data_blocks_in_frame - 1
    // The fields add up to 56 bits, exactly 7 bytes. Overflowed() also moves the bits still held
    // in the writer into the header.
    return !bits.Overflowed();
}

}  // namespace Media
