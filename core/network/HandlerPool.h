#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "core/platform/Mutex.h"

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
    void Submit(std::function<void()> job) EXCLUDES(mutex);

    // Lets the running jobs finish, drops the queued ones and joins the
    // threads. Idempotent.
    void Stop() EXCLUDES(mutex);

    size_t ThreadCount() const { return threads.size(); }

    // Whether jobs wait for a thread: a long job may then make way for them.
    bool HasWaitingJobs() EXCLUDES(mutex);

private:
    // The body of each thread: runs jobs, and onIdle when due, until Stop.
    void Run() EXCLUDES(mutex);
    bool HasWork() const REQUIRES(mutex) { return stopping || !jobs.empty(); }

    const std::function<void()> onIdle;
    const std::chrono::milliseconds idleDelay;

    Platform::Mutex mutex;
    Platform::CondVar wake;  // a job queued, or stopping
    std::deque<std::function<void()>> jobs GUARDED_BY(mutex);
    bool stopping GUARDED_BY(mutex) = false;
    size_t busy GUARDED_BY(mutex) = 0;  // jobs running now
    std::chrono::steady_clock::time_point lastJob GUARDED_BY(mutex);
    // When onIdle runs next if nothing happens; max() when it does not.
    std::chrono::steady_clock::time_point nextIdle GUARDED_BY(mutex) =
        std::chrono::steady_clock::time_point::max();
    std::vector<std::thread> threads;
};

}  // namespace Network
