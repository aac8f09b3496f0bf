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
    // `onIdle` runs when the pool has had no job for `idleDelay` after some
    // work, then again every kIdleRepeat while it stays quiet, until
    // kIdleWindow after the last job (memory that other threads free in that
    // time, such as sessions that expire, is then handed back too).
    static constexpr std::chrono::milliseconds kIdleDelay{2000};
    static constexpr std::chrono::milliseconds kIdleRepeat{10000};
    static constexpr std::chrono::milliseconds kIdleWindow{100000};

    // `onIdle` may be empty.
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

    // Whether jobs wait for a thread: a long job may then make way for them.
    bool HasWaitingJobs();

private:
    void Run();

    const std::function<void()> onIdle;
    const std::chrono::milliseconds idleDelay;

    // `mutex` guards `jobs`, `stopping`, `busy`, `lastJob` and `nextIdle`.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    size_t busy = 0;  // jobs running now
    std::chrono::steady_clock::time_point lastJob;
    // When onIdle runs next if nothing happens; max() when it does not.
    std::chrono::steady_clock::time_point nextIdle = std::chrono::steady_clock::time_point::max();
    std::vector<std::thread> threads;
};

}  // namespace Network
