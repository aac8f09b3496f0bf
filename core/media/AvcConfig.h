#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/media/DataBuffer.h"

namespace Media {

// The parts of an AVCDecoderConfigurationRecord (avcC) needed to turn MP4
// H.264 samples (length-prefixed NAL units) into an Annex-B byte stream.
struct AvcConfig {
    uint8_t nalLengthSize = 4;  // 1, 2 or 4 bytes per NAL length prefix
    // Every sequence and then every picture parameter set of the record, each
    // behind a 4-byte start code.
    std::vector<uint8_t> parameterSets;
};

// Parses an avcC record. Returns false for a record that is truncated, has an
// unknown version, a 3-byte length size or an empty parameter set.
bool ParseAvcDecoderConfig(const uint8_t* data, size_t size, AvcConfig* config);

// Writes one sample as an Annex-B access unit into `out` (replacing its
// content): every non-empty NAL unit behind a 00 00 00 01 start code, and the
// record's parameter sets in front of an access unit where decoding may start
// (an IDR access unit, or a `sync` sample of the track's index such as the
// recovery point of an open GOP) that does not carry both its own SPS and PPS
// (behind a leading access unit delimiter, if any). Returns false, leaving
// `out` unchanged, when a length prefix runs past the end of the sample or the
// allocation fails.
bool WriteAnnexB(const AvcConfig& config, const uint8_t* sample, size_t size, bool sync,
                 DataBuffer* out);

// WriteAnnexB's result written over the sample itself, when it has the same
// size: 4-byte length prefixes, no empty NAL unit and no parameter sets to put
// in front. Each prefix becomes a start code. Returns false, leaving the
// sample unchanged, when that is not the case (WriteAnnexB then applies) or
// when a length prefix runs past the end of the sample.
bool WriteAnnexBInPlace(const AvcConfig& config, uint8_t* sample, size_t size, bool sync);

// Whether WriteAnnexB puts the record's parameter sets in front of an access
// unit that starts decoding (IDR or sync sample) and has (or lacks) an SPS and a PPS.
bool InsertsParameterSets(const AvcConfig& config, bool startsDecoding, bool sps, bool pps);

// One NAL unit of a sample as its length prefix and first byte tell it.
struct NalUnitHeader {
    uint32_t size = 0;  // the length prefix
    uint8_t type = 0;   // nal_unit_type (low 5 bits of the first byte); any when size is 0
};

// The size of what WriteAnnexB writes for a sample whose NAL units, in order,
// are `units`, when it succeeds (known from the headers alone, so that a
// reply's Content-Length can be computed before the sample is read).
uint64_t AnnexBSize(const AvcConfig& config, const std::vector<NalUnitHeader>& units, bool sync);

}  // namespace Media
