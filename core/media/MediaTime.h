#pragma once

#include <cstdint>

namespace Media {

// Conversions between a track's media time (ticks of `timescale` per second)
// and microseconds, rounding to nearest with halves up through a double scale
// factor. Negative media times count as 0; a timescale of 0 gives 0.

inline uint64_t MediaTimeToMicros(int64_t ticks, uint32_t timescale) {
    if (timescale == 0 || ticks <= 0)
        return 0;
    const double scale = 1000000.0 / timescale;
    const double micros = double(ticks) * scale + 0.5;
    return micros >= 1.8e19 ? UINT64_MAX : uint64_t(micros);
}

inline int64_t MicrosToMediaTime(uint64_t micros, uint32_t timescale) {
    if (timescale == 0)
        return 0;
    const double scale = timescale / 1000000.0;
    const double ticks = double(micros) * scale + 0.5;
    // Times beyond any real media are clamped instead of overflowing.
    return ticks >= 9.0e18 ? int64_t(9000000000000000000) : int64_t(ticks);
}

}  // namespace Media
