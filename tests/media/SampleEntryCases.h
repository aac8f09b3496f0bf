#pragma once

// Sample description boxes (stsd payloads) written as bytes, each with what
// ParseSampleDescriptions makes of it: the unit tests check the answers, the
// end-to-end tests put each payload into a file and compare the accepted ones
// with what libavformat reads.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace SampleEntryBytes {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts);
// A box: 32-bit size, type, payload.
Bytes BoxOf(const char type[5], const Bytes& payload);
// A descriptor: tag, the body's length in `lengthBytes` bytes of 7 bits (each
// but the last with the high bit set), body.
Bytes Descriptor(uint8_t tag, const Bytes& body, int lengthBytes = 1);
// An stsd payload: version and flags, entry count, entries.
Bytes Stsd(std::initializer_list<Bytes> entries);

// The fields of a visual sample entry (78 bytes).
Bytes VisualFields(uint16_t depth = 24, uint16_t colourTable = 0xFFFF);
// The fields of a sound sample entry of version 0 (28 bytes), 1 (44) or 2 (64).
Bytes SoundFields(int version);
// A version 2 sound description with this channel count and rate.
Bytes SoundFieldsV2(uint32_t channels, double rate);

// An esds payload: ES_Descriptor (ES_ID 1, `esFlags` and the fields they
// announce) holding a DecoderConfigDescriptor for audio with `objectType`
// and, unless `specific` is null, a DecSpecificInfo; then an
// SLConfigDescriptor.
Bytes Esds(uint8_t objectType, const Bytes* specific, const Bytes& esFlagsAndFields = {0},
           int lengthBytes = 1);
// An AAC-LC esds with this AudioSpecificConfig.
Bytes AacEsds(const Bytes& audioSpecificConfig);

// An avcC payload (Constrained Baseline, one SPS and one PPS).
extern const Bytes kAvcRecord;

struct EntryCase {
    const char* what;
    Bytes stsd;
    bool ok;  // what ParseSampleDescriptions returns
    // When ok:
    uint32_t type;
    Bytes decoderConfig;
    uint8_t objectType;
    bool hasEsds;
    bool aac;  // CarriesAac
};

// Accepted layouts first, then damaged ones and those left to libavformat.
const std::vector<EntryCase>& EntryCases();

}  // namespace SampleEntryBytes
