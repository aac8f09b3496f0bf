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
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopping) {
            jobs.push_back(std::move(job));
            wake.notify_one();
            return;
        }
    }
    // Dropped outside the lock: destroying a job may release objects whose
    // destructors do real work.
}

void HandlerPool::Stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        dropped.swap(jobs);
        wake.notify_all();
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
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping) {
            return;
        }
        if (!jobs.empty()) {
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            ++busy;
            lock.unlock();
            job();
            job = nullptr;  // destroyed outside the lock as well
            lock.lock();
            --busy;
            workedSinceIdle = true;
            continue;
        }
        const auto hasWork = [this] { return stopping || !jobs.empty(); };
        if (onIdle && workedSinceIdle && busy == 0) {
            // The last one to finish watches for a quiet moment.
            if (!wake.wait_for(lock, idleDelay, hasWork) && workedSinceIdle && busy == 0) {
                workedSinceIdle = false;
                lock.unlock();
                onIdle();
                lock.lock();
            }
            continue;
        }
        wake.wait(lock, hasWork);
    }
}

}  // namespace Network
