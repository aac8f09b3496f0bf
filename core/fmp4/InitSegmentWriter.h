// The initialization segment (init.mp4) of a fragmented MP4 presentation.
#pragma once

#include <cstdint>
#include <vector>

#include "core/fmp4/FragmentTypes.h"

namespace Fmp4 {

// Appends to `out` an ftyp and a moov that declares `tracks` (in the order
// given) with empty sample tables and one trex each, so that every sample
// comes from the movie fragments that follow. The same tracks give the same
// bytes (all times are zero, no clock is read).
//
// Returns false, with `out` unchanged, when there is no track, a track id is
// 0 or repeated, a timescale is 0, or a sample entry is not one whole box
// (its size field must equal its length, at least 8).
bool WriteInitSegment(const std::vector<TrackDescription>& tracks, std::vector<uint8_t>* out);

}  // namespace Fmp4
