#pragma once

#include <cstddef>
#include <cstdint>

namespace Media {

// What an ADTS header needs to know about an AAC track.
struct AdtsConfig {
    uint8_t mpegId = 0;         // ADTS ID bit: 0 MPEG-4, 1 MPEG-2
    uint8_t profile = 1;        // ADTS profile: audio object type - 1 (AAC-LC: 1)
    uint8_t samplingIndex = 4;  // sampling_frequency_index (4: 44 100 Hz)
    uint8_t channels = 2;       // channel_configuration (0 to 7)
};

constexpr size_t kAdtsHeaderSize = 7;
// frame_length is a 13-bit field that includes the header.
constexpr uint32_t kAdtsMaxFrameLength = 0x1FFF;

// Reads an MPEG-4 AudioSpecificConfig (the decoder-specific information of an
// mp4a track) into an ADTS configuration with ID 0.
// - profile is the audio object type minus one; for HE-AAC signalled
//   explicitly (object type 5 or 29) it is the underlying object type's and
//   samplingIndex is the core (not the extension) index.
// - An explicit 24-bit frequency is mapped to its index when it is one of the
//   standard rates.
// Returns false for truncated data and for anything an ADTS header cannot
// describe: object types other than 1 to 4 (after unwrapping HE-AAC), a
// frequency without an index, channel configurations above 7.
bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AdtsConfig* config);

// Writes the 7-byte ADTS header (no CRC) for a frame whose raw length is
// rawLength bytes. Returns false, writing nothing, when rawLength + 7 does not
// fit the 13-bit frame_length field.
bool WriteAdtsHeader(const AdtsConfig& config, uint32_t rawLength, uint8_t header[kAdtsHeaderSize]);

}  // namespace Media
