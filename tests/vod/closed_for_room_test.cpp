// The keys of sessions closed for room: their own bounds, and how they live
// beside the open sessions and the expiry history of QELVODManager.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ManagerAnswers.h"
#include "ManualClock.h"
#include "core/vod/ClosedForRoom.h"
#include "core/vod/QELVODManager.h"
#include "core/vod/SessionKey.h"

namespace {

using namespace ManagerAnswers;
using std::chrono::seconds;

// An entry with a one-letter key and a path of `pathBytes` bytes costs this.
uint64_t Cost(size_t pathBytes) {
    return 2 + pathBytes + ClosedForRoom::kEntryOverheadBytes;
}

TEST(ClosedForRoom, KeepsTheNewestEntriesWithinBothBounds) {
    const struct {
        const char* what;
        size_t maxKeys;
        uint64_t maxBytes;
        std::vector<std::pair<std::string, size_t>> remembered;  // key, path bytes
        std::string held;                                        // the keys left
    } cases[] = {
        {"within the bounds", 3, Cost(1) * 3, {{"a", 1}, {"b", 1}, {"c", 1}}, "abc"},
        {"the count bound drops the oldest", 2, UINT64_MAX, {{"a", 1}, {"b", 1}, {"c", 1}}, "bc"},
        {"a key remembered again is the newest",
         2,
         UINT64_MAX,
         {{"a", 1}, {"b", 1}, {"a", 1}, {"c", 1}},
         "ac"},
        {"a long path pushes out as many as it needs",
         10,
         Cost(1) * 3,
         {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1 + Cost(1)}},
         "cd"},
        {"a key remembered again is counted once",
         10,
         Cost(1) * 2,
         {{"a", 1}, {"b", 1}, {"b", 1}, {"b", 1}},
         "ab"},
        {"an entry beyond the memory bound alone is not kept",
         10,
         Cost(1) * 2,
         {{"a", 1}, {"b", 1000}},
         ""},
    };
    for (const auto& c : cases) {
        ClosedForRoom closed(c.maxKeys, c.maxBytes);
        for (const auto& entry : c.remembered)
            closed.Remember(entry.first, std::string(entry.second, 'p'));
        std::string held;
        for (char key = 'a'; key <= 'z'; ++key)
            if (closed.Holds(std::string(1, key)))
                held += key;
        EXPECT_EQ(c.held, held) << c.what;
        EXPECT_EQ(c.held.size(), closed.Size()) << c.what;
        EXPECT_LE(closed.Bytes(), c.maxBytes) << c.what;
    }
}

TEST(ClosedForRoom, TakeGivesThePathOnceAndFreesItsRoom) {
    ClosedForRoom closed(10, Cost(4) * 2);
    closed.Remember("a", "/a/1");
    closed.Remember("b", "/b/1");
    std::string path = "unchanged";
    ASSERT_TRUE(closed.Take("a", &path));
    EXPECT_EQ("/a/1", path);
    EXPECT_FALSE(closed.Take("a", &path));
    EXPECT_EQ("/a/1", path);
    // The room of the entry taken is free again: nothing is pushed out.
    closed.Remember("c", "/c/1");
    EXPECT_TRUE(closed.Holds("b"));
    EXPECT_TRUE(closed.Holds("c"));
    closed.Forget("b");
    closed.Forget("b");
    EXPECT_EQ(1u, closed.Size());
    EXPECT_EQ(Cost(4), closed.Bytes());
}

// A manager that keeps one file open at a time and `closedKeys` keys of
// sessions closed for room.
struct OneFileAtATime {
    explicit OneFileAtATime(size_t closedKeys = SessionBounds::kClosedForRoomKeys)
        : manager(clock, seconds(60), std::chrono::milliseconds(10000), Bounds(closedKeys)) {}
    static SessionBounds Bounds(size_t closedKeys) {
        SessionBounds bounds;
        bounds.maxOpenFiles = 1;
        bounds.closedForRoomKeys = closedKeys;
        return bounds;
    }
    std::string Playlist(const std::string& path) {
        clock.Advance(seconds(1));
        return Answer(manager, MakeSessionKey(path), "playlist.m3u8").substr(0, 11);
    }

    ManualClock clock;
    QELVODManager manager;
};

constexpr char kServed[] = "200\n#EXTM3U";

TEST(ClosedForRoom, TheManagerKeepsTheKeysOfTheLatestClosuresOnlyAndNeverInTheHistory) {
    TempFolder folder("qel_vod_closed_bound");
    const std::vector<std::string> copies =
        folder.Copies(std::string(QEL_FIXTURE_DIR) + "/audio_only.mp4", 6);
    OneFileAtATime server(3);
    for (const std::string& copy : copies)
        ASSERT_FALSE(server.manager.OpenMedia("h", copy).IsEmpty());
    // Five closed, the three latest kept.
    EXPECT_EQ(3u, server.manager.ClosedForRoomCount());
    EXPECT_EQ(0u, server.manager.ExpiredCount());
    EXPECT_EQ("404\n", server.Playlist(copies[0]));
    EXPECT_EQ("404\n", server.Playlist(copies[1]));
    EXPECT_EQ(kServed, server.Playlist(copies[2]));
    EXPECT_EQ(kServed, server.Playlist(copies[4]));
    EXPECT_EQ(3u, server.manager.ClosedForRoomCount());
}

// A key is open or closed for room, never both; closing for room leaves the
// history alone, and only idle expiry adds to it.
TEST(ClosedForRoom, AKeyIsOpenOrClosedForRoomAndOnlyIdleExpiryFeedsTheHistory) {
    TempFolder folder("qel_vod_closed_and_history");
    const std::vector<std::string> copies =
        folder.Copies(std::string(QEL_FIXTURE_DIR) + "/audio_only.mp4", 2);
    const std::string a = MakeSessionKey(copies[0]);
    const std::string b = MakeSessionKey(copies[1]);
    OneFileAtATime server;
    QELVODManager& manager = server.manager;

    ASSERT_FALSE(manager.OpenMedia("h", copies[0]).IsEmpty());
    ASSERT_FALSE(manager.OpenMedia("h", copies[1]).IsEmpty());
    EXPECT_TRUE(manager.IsClosedForRoom(a));
    // getMediaInfo reopens a closed key as a request does.
    ASSERT_FALSE(manager.OpenMedia("h", copies[0]).IsEmpty());
    EXPECT_FALSE(manager.IsClosedForRoom(a));
    EXPECT_TRUE(manager.IsClosedForRoom(b));

    // Idle expiry takes the open one into the history; the closed one does
    // not age.
    server.clock.Advance(seconds(61));
    manager.ExpirePass();
    EXPECT_TRUE(manager.IsExpired(a));
    EXPECT_FALSE(manager.IsClosedForRoom(a));
    EXPECT_TRUE(manager.IsClosedForRoom(b));
    EXPECT_FALSE(manager.IsExpired(b));
    EXPECT_EQ(0u, manager.SessionCount());

    // An expired key reopened by getMediaInfo keeps its history entry; closed
    // for room, it is in both maps, and its next request reopens it from the
    // closures without touching the history.
    ASSERT_FALSE(manager.OpenMedia("h", copies[0]).IsEmpty());
    EXPECT_EQ(kServed, server.Playlist(copies[1]));
    EXPECT_TRUE(manager.IsClosedForRoom(a));
    EXPECT_TRUE(manager.IsExpired(a));
    EXPECT_EQ(kServed, server.Playlist(copies[0]));
    EXPECT_FALSE(manager.IsClosedForRoom(a));
    EXPECT_TRUE(manager.IsExpired(a));
    EXPECT_TRUE(manager.IsClosedForRoom(b));
    EXPECT_EQ(1u, manager.ExpiredCount());
}

}  // namespace
