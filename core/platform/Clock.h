#pragma once

#include <chrono>

namespace Platform {

// Wall clock that services read through this interface, so that tests can
// replace it and run minutes of idle time in microseconds.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;

    // The process-wide system clock. Never destroyed.
    static Clock& System();
};

}  // namespace Platform
