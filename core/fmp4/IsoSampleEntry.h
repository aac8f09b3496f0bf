// A sample entry as a fragmented MP4 (an ISO file, not a QuickTime movie)
// carries it.
#pragma once

#include <cstdint>
#include <vector>

namespace Fmp4 {

// A QuickTime sound description of version 1 or 2 (as .mov files hold AAC,
// AC-3 ...) rewritten as an ISO sound entry of version 0: its extra fields
// dropped, the decoder configuration boxes (esds, dac3, dec3, dOps, dfLa,
// btrt) that a wave box holds moved up beside the others, QuickTime's own
// boxes (wave, chan, frma ...) dropped. `channels` and `sampleRate` are the
// decoder's, for the version 0 fields of a version 2 description, which has
// them elsewhere. Every other entry, and one that does not read whole, is
// returned unchanged.
std::vector<uint8_t> IsoSampleEntry(const std::vector<uint8_t>& entry, uint16_t channels,
                                    uint32_t sampleRate);

}  // namespace Fmp4
