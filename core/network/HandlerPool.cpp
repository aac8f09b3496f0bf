#include "core/network/HandlerPool.h"

#include <utility>

namespace Network {

HandlerPool::HandlerPool(size_t threadCount, std::function<void()> onIdle,
                         std::chrono::milliseconds idleDelay)
    : onIdle(std::move(onIdle)), idleDelay(idleDelay) {
    threads.reserve(threadCount);
    for (size_t i = 0; i < threadCount; ++i) {
        threads.emplace_back(&HandlerPool::Run, this);
    }
}

HandlerPool::~HandlerPool() {
    Stop();
}

void HandlerPool::Submit(std::function<void()> job) {
    {
        Platform::MutexLock lock(mutex);
        if (!stopping) {
            jobs.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (!job) {
        // After the unlock: a thread woken under the lock would at once
        // block on it again.
        wake.NotifyOne();
    }
    // Else dropped outside the lock: destroying a job may release objects
    // whose destructors do real work.
}

bool HandlerPool::HasWaitingJobs() {
    Platform::MutexLock lock(mutex);
    return !jobs.empty();
}

void HandlerPool::Stop() {
    std::deque<std::function<void()>> dropped;
    {
        Platform::MutexLock lock(mutex);
        stopping = true;
        dropped.swap(jobs);
        wake.NotifyAll();
    }
    // Dropped before the join, outside the lock: what the queued jobs hold
    // goes at once, even while a running job takes its time.
    dropped.clear();
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void HandlerPool::Run() {
    using Clock = std::chrono::steady_clock;
    Platform::MutexLock lock(mutex);
    for (;;) {
        if (stopping) {
            return;
        }
        if (!jobs.empty()) {
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            ++busy;
            lock.Unlock();
            job();
            job = nullptr;  // destroyed outside the lock as well
            lock.Lock();
            --busy;
            lastJob = Clock::now();
            nextIdle = onIdle ? lastJob + idleDelay : Clock::time_point::max();
            continue;
        }
        if (busy == 0 && nextIdle != Clock::time_point::max()) {
            // Watching for the next quiet moment (any idle thread may).
            bool woken = true;
            while (woken && !HasWork()) {
                woken = wake.WaitUntil(mutex, nextIdle);
            }
            if (HasWork()) {
                continue;
            }
            const auto now = Clock::now();
            if (busy != 0 || now < nextIdle) {
                continue;
            }
            nextIdle = now + kIdleRepeat <= lastJob + kIdleWindow ? now + kIdleRepeat
                                                                  : Clock::time_point::max();
            lock.Unlock();
            onIdle();
            lock.Lock();
            continue;
        }
        while (!HasWork()) {
            wake.Wait(mutex);
        }
    }
}

}  // namespace Network
