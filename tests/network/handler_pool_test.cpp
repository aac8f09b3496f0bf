#include "core/network/HandlerPool.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Network::HandlerPool;

using TestSupport::WaitFor;

// The idle hook (used to give memory back) runs when a quiet spell follows
// work: never on a pool that has done nothing, not at once again (it repeats
// only every ten seconds), and again after new work.
TEST(HandlerPool, IdleHookRunsWhenWorkIsFollowedByQuiet) {
    std::atomic<int> idle{0};
    std::atomic<int> done{0};
    HandlerPool pool(
        3, [&] { ++idle; }, std::chrono::milliseconds(20));

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(idle.load(), 0);

    for (int i = 0; i < 5; ++i) {
        pool.Submit([&] { ++done; });
    }
    ASSERT_TRUE(WaitFor([&] { return idle.load() == 1; }));
    EXPECT_EQ(done.load(), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(idle.load(), 1);

    pool.Submit([&] { ++done; });
    ASSERT_TRUE(WaitFor([&] { return idle.load() == 2; }));
}

// Stop lets a running job finish, destroys the queued ones without running
// them, and drops what is submitted afterwards.
TEST(HandlerPool, StopFinishesRunningJobsAndDropsQueuedOnes) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    std::atomic<int> ran{0};
    std::atomic<bool> sawQueueDropped{false};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;

    HandlerPool pool(1);
    // The running job ends only once Stop has dropped the queued one (whose
    // capture is the last owner of `token`).
    pool.Submit([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
            changed.notify_all();
        }
        sawQueueDropped = WaitFor([&] { return watch.expired(); });
        ++ran;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    pool.Submit([&ran, token] { ++ran; });
    token.reset();
    EXPECT_FALSE(watch.expired());

    pool.Stop();
    EXPECT_TRUE(sawQueueDropped.load());
    EXPECT_EQ(ran.load(), 1);

    pool.Submit([&] { ++ran; });
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
