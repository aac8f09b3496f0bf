// A media segment of a fragmented MP4 presentation: one movie fragment (moof)
// and the media data box (mdat) that holds its samples.
#pragma once

#include <cstdint>
#include <vector>

#include "core/fmp4/FragmentTypes.h"

namespace Fmp4 {

// Layout: moof { mfhd, one traf per run that has samples: tfhd
// (default-base-is-moof), tfdt (version 1), trun (version 1: data offset,
// then per sample duration, size, flags, signed composition offset) }, then
// mdat holding each run's samples back to back, runs in the order given. A
// trun's data offset counts from the first byte of the moof.
//
// `sequenceNumber` is the mfhd's (> 0; the window number + 1).

// The whole segment's length in bytes, from the sample sizes alone: what
// WriteMediaSegment appends for the same arguments. 0 when they cannot make a
// segment (see WriteMediaSegmentHeader).
uint64_t MediaSegmentSize(uint32_t sequenceNumber, const std::vector<TrackRun>& runs);

// Appends the moof and the mdat's header: everything before the first sample
// byte. The caller then sends every run's sample bytes in order. Returns
// false, with `out` unchanged, when the sequence number or a track id is 0, a
// track id repeats, no run has a sample, or a data offset does not fit the
// trun's signed 32 bits.
bool WriteMediaSegmentHeader(uint32_t sequenceNumber, const std::vector<TrackRun>& runs,
                             std::vector<uint8_t>* out);

// WriteMediaSegmentHeader, then every sample's bytes; also false when a
// sample with bytes has null data.
bool WriteMediaSegment(uint32_t sequenceNumber, const std::vector<TrackRun>& runs,
                       std::vector<uint8_t>* out);

}  // namespace Fmp4
