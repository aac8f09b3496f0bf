#pragma once

#include <atomic>
#include <chrono>

#include "core/platform/Clock.h"

// A wall clock that only moves when the test says so. Safe to read from the
// expiry thread while the test advances it.
class ManualClock : public Platform::Clock {
public:
    TimePoint Now() const override { return TimePoint(TimePoint::duration(ticks.load())); }

    template <class Duration>
    void Advance(Duration by) {
        ticks += std::chrono::duration_cast<TimePoint::duration>(by).count();
    }

private:
    // Starts at an arbitrary, fixed date so results never depend on the real time.
    std::atomic<TimePoint::rep> ticks{
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::hours(24 * 365 * 50)).count()};
};
