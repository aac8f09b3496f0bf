// What the manager remembers of the paths clients send: nothing of a path
// that does not open, and the paths of closed sessions within one budget,
// the oldest dropped first.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ManagerAnswers.h"
#include "ManualClock.h"
#include "core/platform/File.h"
#include "core/vod/ClosedForRoom.h"
#include "core/vod/QELVODManager.h"
#include "core/vod/SessionBounds.h"
#include "core/vod/SessionKey.h"

namespace {

using namespace ManagerAnswers;
using std::chrono::seconds;

const std::string kFolder = QEL_FIXTURE_DIR;
const std::string kName = "/h264_aac.mp4";

// A spelling of the fixture's path of exactly `bytes` bytes (about 100 at
// least), a distinct text for each `variant` below 2^24: after the folder, 24
// pairs "/." or "//" by the variant's bits, then "/." pairs and a "/" to make
// up the length. Each names the same file.
std::string SpellingOfLength(size_t bytes, size_t variant = 0) {
    std::string path = kFolder;
    for (size_t bit = 0; bit < 24; ++bit)  // the variant in binary: "/." or "//"
        path += (variant >> bit) & 1 ? "//" : "/.";
    while (path.size() + kName.size() + 2 <= bytes)
        path += "/.";
    if (path.size() + kName.size() < bytes)
        path += "/";
    return path + kName;
}

struct Counts {
    size_t sessions, expired, closedForRoom;
    bool operator==(const Counts& other) const {
        return sessions == other.sessions && expired == other.expired &&
               closedForRoom == other.closedForRoom;
    }
};

Counts CountsOf(QELVODManager& manager) {
    return {manager.SessionCount(), manager.ExpiredCount(), manager.ClosedForRoomCount()};
}

TEST(SessionBounds, APathThatDoesNotOpenLeavesNothingBehind) {
    TempFolder folder("qel_vod_not_open");
    const std::string notMp4 = folder.path + "/not_mp4.mp4";
    std::ofstream(notMp4) << "not a movie";
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing", "/nonexistent/qel-vod-test/movie.mp4"},
        {"a folder", kFolder},
        {"not MP4", notMp4},
        {"the fixture, one byte too long", SpellingOfLength(Platform::kMaxPathBytes + 1)},
        {"missing, 9000 bytes", "/nonexistent/" + std::string(9000, 'x')},
    };
    ManualClock clock;
    QELVODManager manager{clock};
    // What is there already stays as it is.
    ASSERT_FALSE(manager.OpenMedia("h", SpellingOfLength(200)).IsEmpty());
    clock.Advance(seconds(61));
    manager.ExpirePass();
    ASSERT_FALSE(manager.OpenMedia("h", SpellingOfLength(300)).IsEmpty());
    const Counts before = CountsOf(manager);
    ASSERT_TRUE((before == Counts{1, 1, 0}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(manager.OpenMedia("h", c.path).IsEmpty());
        EXPECT_TRUE(manager.OpenMedia("h", c.path).IsEmpty());  // and again
        EXPECT_TRUE(CountsOf(manager) == before);
        EXPECT_EQ("404\n", Answer(manager, MakeSessionKey(c.path), "playlist.m3u8"));
    }
    clock.Advance(seconds(30));
    manager.ExpirePass();
    EXPECT_TRUE(CountsOf(manager) == before);
}

TEST(SessionBounds, TheHistoryAndTheKeysClosedForRoomShareOneBudget) {
    EXPECT_EQ(SessionBounds::kRememberedPathBudgetBytes,
              SessionBounds::kExpiredHistoryBytes + SessionBounds::kClosedForRoomBytes);
    EXPECT_EQ(QELVODManager::kExpiredHistoryLimit + 1,
              SessionBounds::kExpiredHistoryBytes /
                  ClosedForRoom::CostOf(kSessionKeyLength, Platform::kMaxPathBytes));
}

#ifndef _WIN32  // an ASCII path of Windows's byte bound is beyond its MAX_PATH
TEST(SessionBounds, APathOfTheLongestLengthOpens) {
    ManualClock clock;
    QELVODManager manager{clock};
    const std::string longest = SpellingOfLength(Platform::kMaxPathBytes);
    ASSERT_EQ(Platform::kMaxPathBytes, longest.size());
    EXPECT_FALSE(manager.OpenMedia("h", longest).IsEmpty());
    EXPECT_EQ(1u, manager.SessionCount());
}

// Distinct spellings of the longest length, each opened and closed for room
// by the next (one open session at most): what stays remembered fits the
// production budget, and the oldest went first.
TEST(SessionBounds, RememberedPathsOfClosedSessionsStayWithinTheBudgetOldestFirst) {
    const size_t length = Platform::kMaxPathBytes;
    const uint64_t cost = ClosedForRoom::CostOf(kSessionKeyLength, length);
    const size_t kept = size_t(SessionBounds::kClosedForRoomBytes / cost);
    ASSERT_LT(kept, SessionBounds::kClosedForRoomKeys);  // the bytes bind, not the count
    SessionBounds bounds;
    bounds.maxOpenSessions = 1;
    ManualClock clock;
    QELVODManager manager{clock, seconds(60), std::chrono::milliseconds(10000), bounds};

    const size_t opened = kept + 20;
    std::vector<std::string> keys;
    for (size_t n = 0; n < opened; ++n) {
        const std::string path = SpellingOfLength(length, n);
        ASSERT_EQ(length, path.size());
        keys.push_back(MakeSessionKey(path));
        ASSERT_FALSE(manager.OpenMedia("h", path).IsEmpty()) << n;
        clock.Advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(1u, manager.SessionCount());
    EXPECT_EQ(kept, manager.ClosedForRoomCount());
    EXPECT_FALSE(manager.IsClosedForRoom(keys[opened - kept - 2]));
    EXPECT_TRUE(manager.IsClosedForRoom(keys[opened - kept - 1]));
    EXPECT_TRUE(manager.IsClosedForRoom(keys[opened - 2]));
}
#endif

}  // namespace
