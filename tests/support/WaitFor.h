#pragma once

#include <chrono>
#include <thread>

namespace TestSupport {

// Polls `done` until it holds or `patience` has passed; true when it held.
// A zero `pause` only yields between polls, for waits that must not add up.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds patience = std::chrono::seconds(20),
             std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (pause.count() == 0) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    return true;
}

}  // namespace TestSupport
