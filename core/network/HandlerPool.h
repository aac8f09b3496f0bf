#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Network {

// A fixed set of threads that run request handlers and reply-body production
// away from the event loops, first come first served.
//
// Thread: Submit from any thread; Stop from the owner only (not from a job).
class HandlerPool {
public:
    // How long the pool must have been idle, after running jobs, before
    // `onIdle` runs.
    static constexpr std::chrono::milliseconds kIdleDelay{2000};

    // `onIdle` (may be empty) runs on a pool thread once whenever the pool has
    // had no job for `idleDelay` after having run some.
    explicit HandlerPool(size_t threadCount, std::function<void()> onIdle = {},
                         std::chrono::milliseconds idleDelay = kIdleDelay);
    // Stop()s.
    ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Queues `job`. After Stop the job is dropped (destroyed) at once.
    void Submit(std::function<void()> job);

    // Lets the running jobs finish, drops the queued ones and joins the
    // threads. Idempotent.
    void Stop();

    size_t ThreadCount() const { return threads.size(); }

private:
    void Run();

    const std::function<void()> onIdle;
    const std::chrono::milliseconds idleDelay;

    // `mutex` guards `jobs`, `stopping`, `busy` and `workedSinceIdle`.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    size_t busy = 0;               // jobs running now
    bool workedSinceIdle = false;  // a job ran since onIdle last ran
    std::vector<std::thread> threads;
};

}  // namespace Network
