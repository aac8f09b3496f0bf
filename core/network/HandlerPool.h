#pragma once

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
    explicit HandlerPool(size_t threadCount);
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

    // `mutex` guards `jobs` and `stopping`.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;
};

}  // namespace Network
