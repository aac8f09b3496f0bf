// What the manager holds when many paths name the same file or many files are
// open, what it serves when a file changes on disk, and what it does when the
// process runs out of descriptors while opening one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "ManagerAnswers.h"
#include "ManualClock.h"
#include "core/media/QELMP4Demuxer.h"
#include "core/platform/Platform.h"
#include "core/vod/QELVODManager.h"
#include "core/vod/SessionKey.h"
#include "tests/support/DescriptorHog.h"
#include "tests/support/RecordingRequest.h"

namespace {

using namespace ManagerAnswers;
using std::chrono::seconds;

const std::string kFolder = QEL_FIXTURE_DIR;
const std::string kFixture = kFolder + "/h264_aac.mp4";

// The n-th spelling of the fixture's path: /fixtures/./h264_aac.mp4,
// /fixtures/././h264_aac.mp4, ... Each is a key, and a session, of its own.
std::string Spelling(size_t n) {
    std::string path = kFolder;
    for (size_t i = 0; i <= n; ++i)
        path += "/.";
    return path + "/h264_aac.mp4";
}

// The descriptors this process holds, or 0 where the system does not list them.
// (Windows has no such list; under Wine /proc/self/fd would show Wine's own.)
size_t OpenDescriptors() {
#ifdef _WIN32
    return 0;
#else
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? 0 : count;
#endif
}

TEST(SessionLimits, ManySpellingsOfOnePathShareOneOpenFileAndIndex) {
    const std::vector<std::string> want = ServedAlone(kFixture);
    ASSERT_GT(want.size(), size_t(2));
    const size_t descriptorsBefore = OpenDescriptors();
    const size_t filesBefore = QELMP4Demuxer::OpenFileCount();

    ManualClock clock;
    QELVODManager manager{clock};
    const size_t spellings = 300;
    for (size_t n = 0; n < spellings; ++n) {
        ASSERT_FALSE(manager.OpenMedia("h", Spelling(n)).IsEmpty()) << n;
        clock.Advance(seconds(1));
    }
    EXPECT_EQ(filesBefore + 1, QELMP4Demuxer::OpenFileCount());
    if (descriptorsBefore > 0) {
        EXPECT_LE(OpenDescriptors(), descriptorsBefore + 1);
    }

    // Every spelling serves the same bytes, the closed ones reopened, while
    // the file stays open once.
    for (size_t n = 0; n < spellings; ++n) {
        EXPECT_TRUE(want == AllAnswers(manager, MakeSessionKey(Spelling(n)))) << n;
        clock.Advance(seconds(1));
    }
    EXPECT_EQ(filesBefore + 1, QELMP4Demuxer::OpenFileCount());
    if (descriptorsBefore > 0) {
        EXPECT_LE(OpenDescriptors(), descriptorsBefore + 1);
    }
}

// The bounds used below: the production ones, but for the fields a test sets.
SessionBounds Bounds(size_t maxOpenFiles, uint64_t indexBudgetBytes, size_t maxOpenSessions) {
    SessionBounds bounds;
    bounds.maxOpenFiles = maxOpenFiles;
    bounds.indexBudgetBytes = indexBudgetBytes;
    bounds.maxOpenSessions = maxOpenSessions;
    return bounds;
}

// Identity is the file's, not its name's: a hard link shares the file it
// names; copies are files of their own, of which at most the bound stay
// open, the least recently used closed first.
TEST(SessionLimits, DistinctFilesBeyondTheBoundAreClosedLeastRecentlyUsedFirst) {
    TempFolder folder("qel_vod_many_files");
    const size_t maxFiles = 8;
    const size_t extra = 4;
    const std::vector<std::string> copies =
        folder.Copies(kFolder + "/audio_only.mp4", maxFiles + extra);
    const std::string link = folder.path + "/link.mp4";
    std::filesystem::create_hard_link(copies.back(), link);
    const size_t filesBefore = QELMP4Demuxer::OpenFileCount();

    ManualClock clock;
    QELVODManager manager{
        clock, seconds(60), std::chrono::milliseconds(10000),
        Bounds(maxFiles, SessionBounds::kIndexBudgetBytes, SessionBounds::kMaxOpenSessions)};
    for (const std::string& copy : copies) {
        ASSERT_FALSE(manager.OpenMedia("h", copy).IsEmpty()) << copy;
        clock.Advance(seconds(1));
    }
    EXPECT_EQ(filesBefore + maxFiles, QELMP4Demuxer::OpenFileCount());
    EXPECT_EQ(maxFiles, manager.SessionCount());
    for (size_t n = 0; n < copies.size(); ++n)
        EXPECT_EQ(n < extra, manager.IsClosedForRoom(MakeSessionKey(copies[n]))) << n;

    ASSERT_FALSE(manager.OpenMedia("h", link).IsEmpty());
    EXPECT_EQ(filesBefore + maxFiles, QELMP4Demuxer::OpenFileCount());
    EXPECT_EQ(maxFiles + 1, manager.SessionCount());
    EXPECT_FALSE(manager.IsClosedForRoom(MakeSessionKey(copies[extra])));
    EXPECT_EQ(0u, manager.ExpiredCount());
}

// Players on more files than the bounds let stay open, and than the expiry
// history holds, each played in turn and then again at a pace that keeps
// every player within the idle limit: every answer is whole, the open files
// stay within the bound, and a full expiry history keeps every key it held
// (closing for room is not expiry).
TEST(SessionLimits, FilesPlayedInTurnBeyondEveryBoundAreAlwaysServed) {
    TempFolder folder("qel_vod_played_in_turn");
    const std::vector<std::string> copies =
        folder.Copies(kFixture, QELVODManager::kExpiredHistoryLimit + 12);
    const std::vector<std::string> want = ServedAlone(copies[0]);
    ASSERT_GT(want.size(), size_t(2));
    const uint64_t index = IndexBytesOf(copies[0]);
    ASSERT_GT(index, 0u);
    const struct {
        const char* bound;
        SessionBounds bounds;
        size_t openFilesAtMost;
    } cases[] = {
        {"open files", Bounds(3, SessionBounds::kIndexBudgetBytes, SessionBounds::kMaxOpenSessions),
         3},
        {"index budget", Bounds(SIZE_MAX, index * 5 / 2, SessionBounds::kMaxOpenSessions), 2},
        {"open sessions", Bounds(SIZE_MAX, SessionBounds::kIndexBudgetBytes, 3), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        ManualClock clock;
        QELVODManager manager{clock, seconds(60), std::chrono::milliseconds(10000), c.bounds};
        std::vector<std::string> history;
        for (size_t n = 0; n <= QELVODManager::kExpiredHistoryLimit; ++n) {
            ASSERT_FALSE(manager.OpenMedia("h", Spelling(n)).IsEmpty());
            history.push_back(MakeSessionKey(Spelling(n)));
            clock.Advance(seconds(61));
            manager.ExpirePass();
        }
        ASSERT_EQ(history.size(), manager.ExpiredCount());

        const size_t filesBefore = QELMP4Demuxer::OpenFileCount();
        size_t mostOpen = 0;
        auto between = [&] {
            clock.Advance(std::chrono::milliseconds(100));
            mostOpen = std::max(mostOpen, QELMP4Demuxer::OpenFileCount() - filesBefore);
        };
        for (int round = 0; round < 2; ++round) {
            for (const std::string& copy : copies) {
                if (round == 0) {
                    ASSERT_FALSE(manager.OpenMedia("h", copy).IsEmpty());
                }
                EXPECT_TRUE(want == AllAnswers(manager, MakeSessionKey(copy), between))
                    << round << " " << copy;
                manager.ExpirePass();
            }
        }
        EXPECT_LE(mostOpen, c.openFilesAtMost);
        EXPECT_GT(manager.ClosedForRoomCount(), 0u);
        EXPECT_EQ(history.size(), manager.ExpiredCount());
        for (const std::string& key : history)
            EXPECT_TRUE(manager.IsExpired(key));
    }
}

// The index budget that holds either of the fixture and `kOther` alone, but
// not both.
const std::string kOther = kFolder + "/video_only.mp4";
uint64_t BudgetForEitherAlone() {
    const uint64_t fixtureIndex = IndexBytesOf(kFixture);
    const uint64_t otherIndex = IndexBytesOf(kOther);
    EXPECT_GT(fixtureIndex, 0u);
    EXPECT_GT(otherIndex, 0u);
    return std::max(fixtureIndex, otherIndex) + std::min(fixtureIndex, otherIndex) / 2;
}

// The sessions of one file share its index, which counts once against the
// budget however many spellings name it.
TEST(SessionLimits, TheIndexBudgetCountsEachFileOnce) {
    const size_t spellings = 20;
    const struct {
        const char* budgetFor;
        uint64_t budget;
        size_t openAfterOther;    // sessions
        size_t closedAfterOther;  // for room
    } cases[] = {
        {"both files", IndexBytesOf(kFixture) + IndexBytesOf(kOther), spellings + 1, 0},
        {"either file alone", BudgetForEitherAlone(), 1, spellings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budgetFor);
        ManualClock clock;
        QELVODManager manager{clock, seconds(60), std::chrono::milliseconds(10000),
                              Bounds(SIZE_MAX, c.budget, SessionBounds::kMaxOpenSessions)};
        for (size_t n = 0; n < spellings; ++n) {
            ASSERT_FALSE(manager.OpenMedia("h", Spelling(n)).IsEmpty()) << n;
            clock.Advance(seconds(1));
        }
        EXPECT_EQ(spellings, manager.SessionCount());
        EXPECT_EQ(0u, manager.ClosedForRoomCount());
        // Beyond the budget, the fixture's sessions go all together.
        ASSERT_FALSE(manager.OpenMedia("h", kOther).IsEmpty());
        EXPECT_EQ(c.openAfterOther, manager.SessionCount());
        EXPECT_EQ(c.closedAfterOther, manager.ClosedForRoomCount());
        EXPECT_EQ(0u, manager.ExpiredCount());
    }
}

// A file whose segment is still being sent stays open beyond the budget, and
// goes once it is idle.
TEST(SessionLimits, AFileInUseStaysOpenBeyondTheIndexBudget) {
    ManualClock clock;
    QELVODManager manager{
        clock, seconds(60), std::chrono::milliseconds(10000),
        Bounds(SIZE_MAX, BudgetForEitherAlone(), SessionBounds::kMaxOpenSessions)};
    ASSERT_FALSE(manager.OpenMedia("h", kOther).IsEmpty());
    auto pending =
        std::make_shared<RecordingRequest>("/media/vod/" + MakeSessionKey(kOther) + "/0.ts");
    manager.HandleRequest(pending);
    ASSERT_TRUE(pending->streamedBody);
    clock.Advance(seconds(1));
    ASSERT_FALSE(manager.OpenMedia("h", Spelling(0)).IsEmpty());
    EXPECT_FALSE(manager.IsClosedForRoom(MakeSessionKey(kOther)));
    EXPECT_EQ(2u, manager.SessionCount());

    ASSERT_TRUE(pending->DrainResponseBody());
    pending.reset();
    clock.Advance(seconds(1));
    EXPECT_EQ(0u,
              Answer(manager, MakeSessionKey(Spelling(0)), "playlist.m3u8").find("200\n#EXTM3U"));
    EXPECT_TRUE(manager.IsClosedForRoom(MakeSessionKey(kOther)));
    EXPECT_EQ(1u, manager.SessionCount());
    // Its next request reopens it, at the fixture's cost.
    EXPECT_EQ(0u, Answer(manager, MakeSessionKey(kOther), "playlist.m3u8").find("200\n#EXTM3U"));
    EXPECT_TRUE(manager.IsClosedForRoom(MakeSessionKey(Spelling(0))));
}

// Sessions beyond the bound on open sessions: the least recently used idle
// ones close, and are served again on their next request.
TEST(SessionLimits, IdleSessionsBeyondTheBoundAreClosedLeastRecentlyUsedFirst) {
    ManualClock clock;
    QELVODManager manager{clock};
    const size_t extra = 8;
    const size_t count = SessionBounds::kMaxOpenSessions + extra;
    for (size_t n = 0; n < count; ++n) {
        ASSERT_FALSE(manager.OpenMedia("h", Spelling(n)).IsEmpty()) << n;
        clock.Advance(seconds(1));
    }
    EXPECT_EQ(SessionBounds::kMaxOpenSessions, manager.SessionCount());
    for (size_t n = 0; n < count; ++n)
        EXPECT_EQ(n < extra, manager.IsClosedForRoom(MakeSessionKey(Spelling(n)))) << n;

    // A closed one is served again, at the cost of the least recently used
    // of the others.
    EXPECT_EQ(0u,
              Answer(manager, MakeSessionKey(Spelling(0)), "playlist.m3u8").find("200\n#EXTM3U"));
    EXPECT_EQ(SessionBounds::kMaxOpenSessions, manager.SessionCount());
    EXPECT_FALSE(manager.IsClosedForRoom(MakeSessionKey(Spelling(0))));
    EXPECT_TRUE(manager.IsClosedForRoom(MakeSessionKey(Spelling(extra))));
    EXPECT_EQ(0u, manager.ExpiredCount());
}

// A file rewritten in place, and a file replaced by another under its name,
// while sessions still hold the file as it was: new sessions, and an expired
// one reopened, serve the new content; a session that holds a replaced file
// still serves it whole.
TEST(SessionLimits, AFileChangedOnDiskIsServedFromItsNewContent) {
    const std::vector<std::string> first = ServedAlone(kFixture);
    const std::vector<std::string> second = ServedAlone(kFolder + "/video_only.mp4");
    ASSERT_FALSE(first == second);
    TempFolder folder("qel_vod_changed_file");
    const std::string path = folder.path + "/movie.mp4";

    ManualClock clock;
    QELVODManager manager{clock};
    auto spelling = [&](size_t n) {
        std::string text = path;
        for (size_t i = 0; i < n; ++i)
            text.insert(folder.path.size(), "/.");
        return text;
    };
    // Rewritten in place while another session holds it: the expired session
    // reopens on the new content.
    std::ofstream(path, std::ios::binary) << ReadAll(kFixture);
    ASSERT_FALSE(manager.OpenMedia("h", spelling(0)).IsEmpty());
    ASSERT_FALSE(manager.OpenMedia("h", spelling(1)).IsEmpty());
    EXPECT_TRUE(first == AllAnswers(manager, MakeSessionKey(spelling(0))));
    clock.Advance(seconds(30));
    Answer(manager, MakeSessionKey(spelling(1)), "playlist.m3u8");
    clock.Advance(seconds(31));
    manager.ExpirePass();
    ASSERT_TRUE(manager.IsExpired(MakeSessionKey(spelling(0))));
    ASSERT_FALSE(manager.IsExpired(MakeSessionKey(spelling(1))));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << ReadAll(kFolder + "/video_only.mp4");
    EXPECT_TRUE(second == AllAnswers(manager, MakeSessionKey(spelling(0))));

#ifndef _WIN32
    // Replaced by another file under its name while sessions read it: the
    // sessions that held the file before follow it to the new one.
    // (Windows refuses to rename a file over one that a program holds open.)
    ASSERT_FALSE(manager.OpenMedia("h", spelling(2)).IsEmpty());
    const std::string next = folder.path + "/next.mp4";
    std::ofstream(next, std::ios::binary) << ReadAll(kFixture);
    std::filesystem::rename(next, path);
    ASSERT_FALSE(manager.OpenMedia("h", spelling(3)).IsEmpty());
    EXPECT_TRUE(first == AllAnswers(manager, MakeSessionKey(spelling(3))));
    EXPECT_TRUE(first == AllAnswers(manager, MakeSessionKey(spelling(2))));
    EXPECT_TRUE(first == AllAnswers(manager, MakeSessionKey(spelling(0))));
#endif
}

// A file whose index claims more than it holds (here a fragment claiming
// 16,777,216 samples in 47 KB, which took the library ten seconds and a
// gigabyte) is answered at once as a file that does not open: no stream list,
// and no session.
TEST(SessionLimits, AFileWhoseIndexClaimsMoreThanItHoldsIsAFileThatDoesNotOpen) {
    std::ifstream in(kFolder + "/fragmented.mp4", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t trun = bytes.find("trun");
    ASSERT_NE(std::string::npos, trun);
    const char claim[] = {0, 0, 0, 1, 0x01, 0, 0, 0};  // flags: data offset only; 2^24 samples
    bytes.replace(trun + 4, sizeof(claim), claim, sizeof(claim));
    TempFolder folder("qel_vod_damaged_index");
    const std::string path = folder.path + "/damaged_index.mp4";
    std::ofstream(path, std::ios::binary) << bytes;

    ManualClock clock;
    QELVODManager manager{clock};
    EXPECT_TRUE(manager.OpenMedia("h", path).IsEmpty());
    auto request =
        std::make_shared<RecordingRequest>("/media/vod/" + MakeSessionKey(path) + "/playlist.m3u8");
    manager.HandleRequest(request);
    EXPECT_EQ(404, request->status);
    EXPECT_EQ("", request->response);
    EXPECT_EQ(0u, manager.SessionCount());
}

// Run in a child with few descriptors; returns the failed step or 0.
int OpenWithoutDescriptors() {
    if (!Platform::SetDescriptorLimit(64))
        return 100;
    ManualClock clock;
    QELVODManager manager{clock};
    DescriptorHog hog;
    hog.TakeAll(kFixture);
    try {
        manager.OpenMedia("h", kFixture);
        return 1;  // answered as if the file did not open
    } catch (const SessionUnavailable&) {
    }
    hog.Release(8);
    if (manager.OpenMedia("h", kFixture).IsEmpty())
        return 2;  // the failure was remembered
    if (SessionBounds::Production().maxOpenFiles != 64 / SessionBounds::kDescriptorShare)
        return 3;  // the bound on open files does not follow the limit in force
    return 0;
}

TEST(SessionLimits, LackOfDescriptorsIsNotRememberedAsAFileThatDoesNotOpen) {
    if (!Platform::SetDescriptorLimit(Platform::RaiseDescriptorLimit()))
        GTEST_SKIP() << "no descriptor limit on this system";
    EXPECT_EXIT(std::_Exit(OpenWithoutDescriptors()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
