// The mailbox of a worker's event loop under many posting threads: every task
// posted runs on the loop, however the posts and the loop's wake-ups interleave.
// Built also with ThreadSanitizer (label "concurrency").
#include "core/network/WorkerLoop.h"
#include "tests/support/WaitFor.h"

#include <event2/event.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Network::WorkerLoop;

struct EventBaseDeleter {
    void operator()(event_base* base) const { event_base_free(base); }
};

// A WorkerLoop attached to an event loop that runs on a thread of its own
// until the fixture ends.
class RunningLoop {
public:
    RunningLoop() : base(event_base_new()) {
        loop.Attach(base.get(), &running);
        thread = std::thread([this] {
            while (running) {
                event_base_loop(base.get(), EVLOOP_NO_EXIT_ON_EMPTY);
            }
            loop.Detach();
        });
    }
    ~RunningLoop() {
        running = false;
        loop.Wake();
        thread.join();
    }

    WorkerLoop& Loop() { return loop; }

private:
    std::atomic<bool> running{true};
    std::unique_ptr<event_base, EventBaseDeleter> base;
    WorkerLoop loop;
    std::thread thread;
};

// Without pauses: the tests below wait thousands of times.
template <typename Predicate>
bool WaitFor(Predicate done) {
    return TestSupport::WaitFor(done, std::chrono::seconds(20), std::chrono::milliseconds(0));
}

// Each thread posts a task and waits until the loop ran it before posting the
// next, so the mailbox keeps turning empty and wake-ups are sent from several
// threads at the same moment. A lost wake-up leaves a task queued that no later
// post announces: the loop never runs it, and its thread waits in vain.
TEST(WorkerLoop, TasksPostedFromManyThreadsAtOnceAllRun) {
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 1500;
    std::atomic<int> ran{0};
    std::atomic<int> stuck{0};
    RunningLoop running;  // runs what is still queued when it ends: declared after `ran`
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kTasksEach; ++i) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                running.Loop().Post([done, &ran] {
                    ++ran;
                    *done = true;
                });
                if (!WaitFor([&] { return done->load(); })) {
                    ++stuck;
                    return;
                }
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(stuck.load(), 0) << "posted tasks the loop never ran";
    EXPECT_EQ(ran.load(), kThreads * kTasksEach);
}

}  // namespace
