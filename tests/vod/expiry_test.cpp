// Session registry and expiry of QELVODManager, run on a manual clock so that
// minutes of idle time pass in microseconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ManualClock.h"
#include "core/vod/QELVODManager.h"
#include "core/vod/SessionKey.h"
#include "tests/support/RecordingRequest.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kFixture = std::string(QEL_FIXTURE_DIR) + "/h264_aac.mp4";
const std::string kMissing = "/nonexistent/qel-vod-test/movie.mp4";

// The n-th spelling of the fixture's path (/fixtures/./h264_aac.mp4, ...): a
// key and a session of its own. A path that does not open leaves none.
std::string Spelling(int n) {
    std::string path = QEL_FIXTURE_DIR;
    for (int i = 0; i <= n; ++i)
        path += "/.";
    return path + "/h264_aac.mp4";
}

std::string PlaylistPath(const std::string& key) {
    return "/media/vod/" + key + "/playlist.m3u8";
}

// Runs a GET through the manager and reads the whole answer, as the HTTP layer
// sends it; returns the request with its answer. The not-found failure becomes
// status 404, as the HTTP layer answers it.
std::shared_ptr<RecordingRequest> Get(QELVODManager& manager, const std::string& path) {
    auto request = std::make_shared<RecordingRequest>(path);
    try {
        manager.HandleRequest(request);
    } catch (const Network::HttpRequestException& e) {
        request->status = e.ErrorCode();
    }
    EXPECT_TRUE(request->DrainResponseBody()) << path;
    return request;
}

class ExpiryTest : public ::testing::Test {
protected:
    ManualClock clock;
    QELVODManager manager{clock};  // the thread is not started: passes run by hand
};

TEST_F(ExpiryTest, IdleForExactlyTheLimitSurvivesAndOneTickMoreExpires) {
    manager.OpenMedia("h", kFixture);
    const std::string key = MakeSessionKey(kFixture);

    clock.Advance(seconds(60));
    manager.ExpirePass();
    EXPECT_EQ(manager.SessionCount(), 1u);
    EXPECT_FALSE(manager.IsExpired(key));

    clock.Advance(std::chrono::microseconds(1));
    manager.ExpirePass();
    EXPECT_EQ(manager.SessionCount(), 0u);
    EXPECT_TRUE(manager.IsExpired(key));
}

TEST_F(ExpiryTest, RequestsRefreshTheIdleTimeButOpenMediaDoesNot) {
    manager.OpenMedia("h", kFixture);
    const std::string key = MakeSessionKey(kFixture);

    clock.Advance(seconds(50));
    EXPECT_EQ(Get(manager, PlaylistPath(key))->status, 200);  // refreshes
    clock.Advance(seconds(50));
    manager.ExpirePass();
    EXPECT_EQ(manager.SessionCount(), 1u);

    manager.OpenMedia("h", kFixture);  // does not refresh
    clock.Advance(seconds(11));
    manager.ExpirePass();
    EXPECT_EQ(manager.SessionCount(), 0u);
}

TEST_F(ExpiryTest, ExpiredKeyReopensAsAFreshSessionAndLeavesTheHistory) {
    const std::string key = MakeSessionKey(kFixture);
    ASSERT_FALSE(manager.OpenMedia("h", kFixture).IsEmpty());
    ASSERT_EQ(Get(manager, "/media/vod/" + key + "/0.ts")->status, 200);
    ASSERT_EQ(Get(manager, "/media/vod/" + key + "/1.ts")->status, 200);
    VODSession* session = nullptr;
    ASSERT_TRUE(manager.FindSession(key, &session));
    EXPECT_EQ(session->GetNextSegment(), 2);

    clock.Advance(seconds(61));
    manager.ExpirePass();
    ASSERT_FALSE(manager.FindSession(key, &session));
    ASSERT_TRUE(manager.IsExpired(key));

    auto playlist = Get(manager, PlaylistPath(key));
    EXPECT_EQ(playlist->status, 200);
    EXPECT_EQ(playlist->response.rfind("#EXTM3U\n", 0), 0u);
    EXPECT_FALSE(manager.IsExpired(key));
    ASSERT_TRUE(manager.FindSession(key, &session));
    EXPECT_EQ(session->GetNextSegment(), 0);
    EXPECT_TRUE(session->IsOpen());
}

TEST_F(ExpiryTest, SessionWhoseSegmentIsStillBeingSentIsNotExpired) {
    const std::string key = MakeSessionKey(kFixture);
    ASSERT_FALSE(manager.OpenMedia("h", kFixture).IsEmpty());
    const std::string whole = Get(manager, "/media/vod/" + key + "/1.ts")->response;

    // The answer's body is still unread when the session has been idle for
    // longer than the limit: the pass leaves it, and the body completes.
    auto pending = std::make_shared<RecordingRequest>("/media/vod/" + key + "/1.ts");
    manager.HandleRequest(pending);
    ASSERT_TRUE(pending->streamedBody);
    clock.Advance(seconds(61));
    manager.ExpirePass();
    EXPECT_EQ(manager.SessionCount(), 1u);
    EXPECT_FALSE(manager.IsExpired(key));
    ASSERT_TRUE(pending->DrainResponseBody());
    EXPECT_TRUE(pending->response == whole);

    // Once nothing uses it, the next pass expires it.
    manager.ExpirePass();
    EXPECT_EQ(manager.SessionCount(), 0u);
    EXPECT_TRUE(manager.IsExpired(key));
}

TEST_F(ExpiryTest, ReopenedSessionIsNotFoundAnswerStillLeavesHistory) {
    // A reopened session whose first answer is the not-found failure is
    // still registered and its history entry is gone.
    manager.OpenMedia("h", kFixture);
    const std::string key = MakeSessionKey(kFixture);
    clock.Advance(seconds(61));
    manager.ExpirePass();
    EXPECT_EQ(Get(manager, "/media/vod/" + key + "/99.ts")->status, 404);
    EXPECT_FALSE(manager.IsExpired(key));
    EXPECT_EQ(manager.SessionCount(), 1u);
}

TEST_F(ExpiryTest, OpenMediaDoesNotConsultTheHistory) {
    const std::string key = MakeSessionKey(kFixture);
    manager.OpenMedia("h", kFixture);
    clock.Advance(seconds(61));
    manager.ExpirePass();
    ASSERT_TRUE(manager.IsExpired(key));

    manager.OpenMedia("h", kFixture);
    EXPECT_EQ(manager.SessionCount(), 1u);
    EXPECT_TRUE(manager.IsExpired(key));  // the entry stays until it expires again
    clock.Advance(seconds(61));
    manager.ExpirePass();
    EXPECT_EQ(manager.ExpiredCount(), 1u);
}

TEST_F(ExpiryTest, UnknownKeysAndShortPathsAnswerEmpty404) {
    manager.OpenMedia("h", kMissing);
    for (const char* path : {"/media/vod", "/media/vod/", "/media/vod/0123/playlist.m3u8"}) {
        auto request = Get(manager, path);
        EXPECT_EQ(request->status, 404) << path;
        EXPECT_TRUE(request->response.empty()) << path;
    }
}

TEST_F(ExpiryTest, HistoryHoldsAtMost101KeysEvictingTheEarliest) {
    // 102 sessions expire one pass after another: the first one is evicted.
    std::vector<std::string> keys;
    for (int i = 0; i < 102; ++i) {
        const std::string path = Spelling(i);
        keys.push_back(MakeSessionKey(path));
        manager.OpenMedia("h", path);
        clock.Advance(seconds(61));
        manager.ExpirePass();
    }
    EXPECT_EQ(manager.ExpiredCount(), 101u);
    EXPECT_FALSE(manager.IsExpired(keys[0]));
    EXPECT_TRUE(manager.IsExpired(keys[1]));
    EXPECT_TRUE(manager.IsExpired(keys[101]));
    // A forgotten key is absent again: 404.
    EXPECT_EQ(Get(manager, PlaylistPath(keys[0]))->status, 404);
}

TEST_F(ExpiryTest, EqualExpiryTimesEvictInKeyOrder) {
    std::vector<std::string> keys;
    for (int i = 0; i < 105; ++i) {
        const std::string path = Spelling(i);
        keys.push_back(MakeSessionKey(path));
        manager.OpenMedia("h", path);
    }
    clock.Advance(seconds(61));
    manager.ExpirePass();  // one pass: every entry gets the same time
    EXPECT_EQ(manager.ExpiredCount(), 101u);
    std::sort(keys.begin(), keys.end());
    for (int i = 0; i < 105; ++i) {
        EXPECT_EQ(manager.IsExpired(keys[i]), i >= 4) << i;
    }
}

TEST(ExpiryThreadTest, ThreadRunsPassesAndStopWakesItAtOnce) {
    ManualClock clock;
    {
        QELVODManager manager(clock, seconds(60), milliseconds(1));
        ASSERT_TRUE(manager.StartExpiryThread());
        manager.OpenMedia("h", kMissing);
        clock.Advance(seconds(61));
        // Bounded wait for the thread's next pass.
        for (int i = 0; i < 2000 && manager.SessionCount() != 0; ++i) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_EQ(manager.SessionCount(), 0u);
        manager.Stop();
        manager.Stop();  // idempotent
    }
    {
        // The default ten-second period: Stop must not wait for it.
        QELVODManager manager(clock);
        ASSERT_TRUE(manager.StartExpiryThread());
        EXPECT_TRUE(manager.StartExpiryThread());  // already running
        manager.Stop();
    }
}

TEST(ExpiryThreadTest, PassesRacingWithRequestsNeverCutAnAnswer) {
    // The clock jumps past the idle limit all the time, so the expiry thread
    // drops the session between (never during) requests, which reopen it from
    // the history. Every answer must still be a whole playlist or segment.
    ManualClock clock;
    QELVODManager manager(clock, seconds(60), milliseconds(1));
    ASSERT_FALSE(manager.OpenMedia("h", kFixture).IsEmpty());
    const std::string key = MakeSessionKey(kFixture);
    ASSERT_TRUE(manager.StartExpiryThread());

    std::atomic<int> bad{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                const std::string name =
                    (i + c) % 4 == 3 ? "playlist.m3u8" : std::to_string((i + c) % 3) + ".ts";
                auto answer = Get(manager, "/media/vod/" + key + "/" + name);
                if (answer->status != 200 || answer->response.empty()) {
                    ++bad;
                }
                clock.Advance(seconds(61));
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    manager.Stop();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(manager.SessionCount(), 1u);
}

}  // namespace
