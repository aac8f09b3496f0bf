#include "core/vod/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// A thread whose entry into ThreadMain is recorded after a pause, so that a
// Start that returned without waiting for the handshake would be caught.
class SlowEntryThread : public SThread {
public:
    ~SlowEntryThread() override { Join(); }

    int32_t ThreadMain() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        entered = true;
        return SThread::ThreadMain();
    }
    int32_t Run() override { return 7; }

    std::atomic<bool> entered{false};
};

TEST(SThreadTest, StartReturnsOnlyAfterThreadMainWasEntered) {
    SlowEntryThread thread;
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_TRUE(thread.entered.load());
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
}

TEST(SThreadTest, SecondStartOfOneObjectFails) {
    SlowEntryThread thread;
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_LT(thread.Start(), 0);
}

// Owner whose ThreadRun either blocks until released or polls IsRunning.
class Service {
public:
    enum class Mode { WaitForRelease, PollUntilStopped };

    explicit Service(Mode mode) : mode(mode) {}

    int32_t ThreadRun(int32_t id) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++runs;
            threadIds.insert(std::this_thread::get_id());
        }
        if (mode == Mode::WaitForRelease) {
            std::unique_lock<std::mutex> guard(mutex);
            released.wait(guard, [this] { return release; });
        } else {
            while (threads.IsRunning(id)) {
                ++passes;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        returned = true;
        return id;
    }

    void Release() {
        std::lock_guard<std::mutex> guard(mutex);
        release = true;
        released.notify_all();
    }

    const Mode mode;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    int runs = 0;
    std::set<std::thread::id> threadIds;
    std::atomic<int> passes{0};
    std::atomic<bool> returned{false};
    Threads<Service> threads{this};
};

TEST(ThreadsTest, StartingOneIdTwiceStartsOneThread) {
    Service service(Service::Mode::WaitForRelease);
    EXPECT_TRUE(service.threads.StartThread(1));
    EXPECT_TRUE(service.threads.StartThread(1));
    EXPECT_TRUE(service.threads.IsRunning(1));
    service.Release();
    service.threads.Join(1);
    EXPECT_EQ(service.runs, 1);
    EXPECT_EQ(service.threadIds.size(), 1u);
    EXPECT_EQ(service.threadIds.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadsTest, UnknownIdIsNotRunning) {
    Service service(Service::Mode::WaitForRelease);
    EXPECT_FALSE(service.threads.IsRunning(1));
    EXPECT_FALSE(service.threads.IsRunning(-3));
    // Stop and join of an unknown id are harmless.
    service.threads.RequestStop(2);
    service.threads.Join(2);
}

TEST(ThreadsTest, FinishedThreadStaysRegisteredAndIsNotRunning) {
    Service service(Service::Mode::WaitForRelease);
    service.Release();  // ThreadRun returns at once
    ASSERT_TRUE(service.threads.StartThread(1));
    service.threads.Join(1);
    EXPECT_TRUE(service.returned.load());
    EXPECT_FALSE(service.threads.IsRunning(1));
    // Still registered: starting the id again starts nothing.
    EXPECT_TRUE(service.threads.StartThread(1));
    service.threads.Join(1);
    EXPECT_EQ(service.runs, 1);
}

TEST(ThreadsTest, IdsAreIndependent) {
    Service service(Service::Mode::PollUntilStopped);
    ASSERT_TRUE(service.threads.StartThread(1));
    ASSERT_TRUE(service.threads.StartThread(2));
    service.threads.RequestStop(1);
    service.threads.Join(1);
    EXPECT_FALSE(service.threads.IsRunning(1));
    EXPECT_TRUE(service.threads.IsRunning(2));
    service.threads.RequestStop(2);
    service.threads.Join(2);
    EXPECT_EQ(service.runs, 2);
    EXPECT_EQ(service.threadIds.size(), 2u);
}

TEST(ThreadsTest, RequestStopEndsALoopThatPollsIsRunning) {
    Service service(Service::Mode::PollUntilStopped);
    ASSERT_TRUE(service.threads.StartThread(1));
    // Let the loop make a few passes so that it is really polling.
    while (service.passes.load() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    service.threads.RequestStop(1);
    service.threads.Join(1);
    EXPECT_TRUE(service.returned.load());
    EXPECT_FALSE(service.threads.IsRunning(1));
}

// Owner that does not stop its worker itself: the registry's destructor must.
struct UnstoppedOwner {
    explicit UnstoppedOwner(std::atomic<bool>* returned) : returned(returned) {}
    int32_t ThreadRun(int32_t id) {
        while (threads.IsRunning(id)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        *returned = true;
        return id;
    }
    std::atomic<bool>* returned;
    Threads<UnstoppedOwner> threads{this};
};

TEST(ThreadsTest, DestructorStopsAndJoinsARunningLoop) {
    std::atomic<bool> returned{false};
    {
        UnstoppedOwner owner(&returned);
        ASSERT_TRUE(owner.threads.StartThread(1));
        // Leaving the scope must neither hang nor end the process with a
        // joinable std::thread.
    }
    EXPECT_TRUE(returned.load());
}

}  // namespace
