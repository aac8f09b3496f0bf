// The keys of sessions closed for room, and their own bounds.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/vod/ClosedForRoom.h"

namespace {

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

}  // namespace
