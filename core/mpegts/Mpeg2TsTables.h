#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mpegts/Mpeg2TsFormat.h"

namespace Mpeg2Ts {

// One elementary stream as the PMT lists it.
struct PmtEntry {
    uint8_t streamType = 0;
    uint16_t pid = 0;
    const uint8_t* descriptor = nullptr;  // ES descriptor bytes, may be null when empty
    uint32_t descriptorSize = 0;
};

// Fills the payload of a PAT packet: pointer_field, the one-program section
// (transport_stream_id 1, program 1 on `pmtPid`) with its CRC, then 0xFF.
void BuildPatPayload(uint16_t pmtPid, uint8_t (&payload)[kPayloadRoom]);

// section_length of a PMT listing `entries`.
uint32_t PmtSectionLength(const PmtEntry* entries, size_t count);

// Fills the payload of a PMT packet: pointer_field, the program-1 section with
// `entries` in the given order and its CRC, then 0xFF. Returns false, writing
// nothing, when the section does not fit one packet.
bool BuildPmtPayload(uint16_t pcrPid, const PmtEntry* entries, size_t count,
                     uint8_t (&payload)[kPayloadRoom]);

}  // namespace Mpeg2Ts
