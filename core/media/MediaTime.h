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

// Sums and differences of times that stop at the ends of their type instead
// of wrapping around: times from a damaged file may be anything.
inline int64_t SaturatedAdd(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return result;
}

inline int64_t SaturatedSub(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return result;
}

inline uint64_t SaturatedAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// `value` as a signed media time, INT64_MAX for anything above it (a stored
// duration or edit that no real file reaches).
inline int64_t ClampToSigned(uint64_t value) {
    return value > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(value);
}

// Where a track's presentation ends, in its media time (`timescale` ticks):
// the duration of its edits (`editDuration`, movie timescale ticks) when it
// has an edit list, else its media duration. 0 when neither is known. Edits
// are not applied to sample times, so the end is counted from the track's
// first sample as they are.
inline int64_t TrackEndTicks(uint64_t editDuration, uint32_t movieTimescale, uint64_t mediaDuration,
                             uint32_t timescale) {
    if (editDuration > 0 && movieTimescale > 0)
        return MicrosToMediaTime(MediaTimeToMicros(ClampToSigned(editDuration), movieTimescale),
                                 timescale);
    return ClampToSigned(mediaDuration);
}

// ticks * 1000 / timescale, truncated, without overflowing; 0 for no ticks or
// a timescale of 0.
inline uint64_t TicksToMillis(int64_t ticks, uint32_t timescale) {
    if (ticks <= 0 || timescale == 0)
        return 0;
    const uint64_t t = uint64_t(ticks);
    return t / timescale * 1000 + t % timescale * 1000 / timescale;
}

}  // namespace Media
