/*
 * Checks the two steps that turn a request path into a route: cutting it into components and
 * mapping one word to a route code. SplitPath is held both to hand-written results and to a
 * regular expression that serves as the reference, first on chosen paths and then on every short
 * string over a small alphabet. ClassifyRoute is checked word by word, along with the numeric
 * values of some codes.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/router/RouteClassifier.h"

namespace {

// The rule SplitPath must match: every match of "([^/]+)", left to right.
std::vector<std::string> SplitByRegex(const std::string& path) {
    // Static, so that the expression is compiled once and not again for each of the many paths
    // compared.
    static const std::regex kComponent("([^/]+)");
    std::vector<std::string> parts;
    for (std::sregex_iterator it(path.begin(), path.end(), kComponent), end; it != end; ++it)
        parts.push_back(it->str());
    return parts;
}

TEST(SplitPath, ComponentsAreTheRunsBetweenSlashes) {
    const struct {
        const char* path;
        std::vector<std::string> want;
    } cases[] = {
        {"/system/getSystemInfo", {"system", "getSystemInfo"}},
        {"//media//vod/", {"media", "vod"}},
        {"/", {}},
        {"", {}},
        {"///", {}},
        {"/media/vod/abc/playlist.m3u8", {"media", "vod", "abc", "playlist.m3u8"}},
        {"system", {"system"}},
        {"a\\b/c", {"a\\b", "c"}},
        {"/x%2Fy/z", {"x%2Fy", "z"}},
        {"/ a /b ", {" a ", "b "}},
        {"/\xC3\xA9t\xC3\xA9/", {"\xC3\xA9t\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitPath(c.path), c.want) << c.path;
        // The row is checked against the reference as well, which also shows that the reference
        // agrees with the hand-written answers.
        EXPECT_EQ(SplitPath(c.path), SplitByRegex(c.path)) << c.path;
    }
}

TEST(SplitPath, EqualsTheRegexRuleOnEveryShortSlashPattern) {
    // Every string of length <= 6 over {'/', 'a', '.'}.
    const char alphabet[] = {'/', 'a', '.'};
    std::vector<std::string> level{""};
    // At the start of each round level holds all strings of exactly this length, 3^length of them:
    // 1, 3, 9 and so on up to 729, which makes 1093 paths compared in all.
    for (int length = 0; length <= 6; ++length) {
        std::vector<std::string> next;
        for (const std::string& path : level) {
            // An assertion that stops at the first difference, which is also among the shortest
            // failing paths, since lengths are tried in rising order.
            ASSERT_EQ(SplitPath(path), SplitByRegex(path)) << path;
            for (char c : alphabet)
                next.push_back(path + c);
        }
        level.swap(next);
    }
}

TEST(ClassifyRoute, ExactCaseSensitiveWords) {
    const struct {
        const char* word;
        RouteCode want;
    } cases[] = {
        {"system", System},
        {"media", MediaRoute},
        {"web", Web},
        {"vod", Vod},
        {"live", Live},
        {"getMediaInfo", GetMediaInfo},
        {"getDirectoryContent", GetDirectoryContent},
        {"getSystemInfo", GetSystemInfoRoute},
        {"", Other},
        {"System", Other},
        {"system ", Other},
        {" system", Other},
        {"GETSYSTEMINFO", Other},
        {"GetSystemInfo", Other},
        {"systemx", Other},
        {"index.html", Other},
    };
    // The match is on the whole word, with case and spaces counting; anything else, the empty word
    // included, is Other and not an error.
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyRoute(c.word), c.want) << c.word;
    // These numbers are fixed by the test, so reordering or inserting enumerators in a way that
    // shifts them fails here.
    EXPECT_EQ(int(GetSystemInfoRoute), 101);
    EXPECT_EQ(int(GetDirectoryContent), 100);
    EXPECT_EQ(int(GetMediaInfo), 200);
    EXPECT_EQ(int(Vod), 201);
    EXPECT_EQ(int(Live), 202);
}

}  // namespace
