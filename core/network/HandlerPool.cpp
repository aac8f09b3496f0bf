#include "core/network/HandlerPool.h"

#include <utility>

namespace Network {

HandlerPool::HandlerPool(size_t threadCount) {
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
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void HandlerPool::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) {
                return;
            }
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

}  // namespace Network
