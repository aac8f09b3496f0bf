// What the manager holds when many paths name the same file or many files are
// open, what it serves when a file changes on disk, and what it does when the
// process runs out of descriptors while opening one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "ManualClock.h"
#include "RecordingRequest.h"
#include "core/media/QELMP4Demuxer.h"
#include "core/platform/Platform.h"
#include "core/vod/QELVODManager.h"
#include "core/vod/SessionKey.h"
#include "tests/support/DescriptorHog.h"

namespace {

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

// The bytes of a file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a GET of /media/vod/<key>/<name> answers: the status, a newline, the
// body.
std::string Answer(QELVODManager& manager, const std::string& key, const std::string& name) {
    auto request = std::make_shared<RecordingRequest>("/media/vod/" + key + "/" + name);
    manager.HandleRequest(request);
    EXPECT_TRUE(request->DrainResponseBody()) << name;
    return std::to_string(request->status) + "\n" + request->response;
}

// The playlist and every segment of the session under `key`.
std::vector<std::string> AllAnswers(QELVODManager& manager, const std::string& key) {
    std::vector<std::string> answers{Answer(manager, key, "playlist.m3u8")};
    size_t segments = 0;
    for (size_t at = answers[0].find("#EXTINF"); at != std::string::npos;
         at = answers[0].find("#EXTINF", at + 1))
        ++segments;
    for (size_t n = 0; n < segments; ++n)
        answers.push_back(Answer(manager, key, std::to_string(n) + ".ts"));
    return answers;
}

// What a fresh manager serves for `path`, on a session of its own.
std::vector<std::string> ServedAlone(const std::string& path) {
    ManualClock clock;
    QELVODManager manager{clock};
    EXPECT_FALSE(manager.OpenMedia("h", path).IsEmpty()) << path;
    return AllAnswers(manager, MakeSessionKey(path));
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

// A folder of its own under the system's temporary folder, removed at the end.
struct TempFolder {
    explicit TempFolder(const std::string& name)
        : path((std::filesystem::temp_directory_path() / name).string()) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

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

    // Every spelling serves the same bytes, the closed ones reopened from the
    // history, while the file stays open once.
    for (size_t n = 0; n < spellings; ++n) {
        EXPECT_TRUE(want == AllAnswers(manager, MakeSessionKey(Spelling(n)))) << n;
        clock.Advance(seconds(1));
    }
    EXPECT_EQ(filesBefore + 1, QELMP4Demuxer::OpenFileCount());
    if (descriptorsBefore > 0) {
        EXPECT_LE(OpenDescriptors(), descriptorsBefore + 1);
    }
}

// Identity is the file's, not its name's: a hard link shares the file it
// names; copies are files of their own, of which at most kMaxOpenFiles stay
// open, the least recently used closed first.
TEST(SessionLimits, DistinctFilesBeyondTheLimitAreClosedLeastRecentlyUsedFirst) {
    TempFolder folder("qel_vod_many_files");
    const size_t extra = 4;
    const size_t count = QELVODManager::kMaxOpenFiles + extra;
    std::vector<std::string> copies;
    for (size_t n = 0; n < count; ++n) {
        copies.push_back(folder.path + "/copy" + std::to_string(n) + ".mp4");
        std::filesystem::copy_file(kFolder + "/audio_only.mp4", copies.back());
    }
    const std::string link = folder.path + "/link.mp4";
    std::filesystem::create_hard_link(copies.back(), link);
    const size_t filesBefore = QELMP4Demuxer::OpenFileCount();

    ManualClock clock;
    QELVODManager manager{clock};
    for (const std::string& copy : copies) {
        ASSERT_FALSE(manager.OpenMedia("h", copy).IsEmpty()) << copy;
        clock.Advance(seconds(1));
    }
    EXPECT_EQ(filesBefore + QELVODManager::kMaxOpenFiles, QELMP4Demuxer::OpenFileCount());
    EXPECT_EQ(QELVODManager::kMaxOpenFiles, manager.SessionCount());
    for (size_t n = 0; n < count; ++n)
        EXPECT_EQ(n < extra, manager.IsExpired(MakeSessionKey(copies[n]))) << n;

    ASSERT_FALSE(manager.OpenMedia("h", link).IsEmpty());
    EXPECT_EQ(filesBefore + QELVODManager::kMaxOpenFiles, QELMP4Demuxer::OpenFileCount());
    EXPECT_EQ(QELVODManager::kMaxOpenFiles + 1, manager.SessionCount());
    EXPECT_FALSE(manager.IsExpired(MakeSessionKey(copies[extra])));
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

TEST(SessionLimits, IdleSessionsBeyondTheLimitAreClosedLeastRecentlyUsedFirst) {
    ManualClock clock;
    QELVODManager manager{clock};
    const size_t extra = 8;
    const size_t count = QELVODManager::kMaxOpenSessions + extra;
    for (size_t n = 0; n < count; ++n) {
        ASSERT_FALSE(manager.OpenMedia("h", Spelling(n)).IsEmpty()) << n;
        clock.Advance(seconds(1));
    }
    EXPECT_EQ(QELVODManager::kMaxOpenSessions, manager.SessionCount());
    for (size_t n = 0; n < count; ++n)
        EXPECT_EQ(n < extra, manager.IsExpired(MakeSessionKey(Spelling(n)))) << n;

    // A closed one is served again from the history, at the cost of the
    // least recently used of the others.
    auto request = std::make_shared<RecordingRequest>("/media/vod/" + MakeSessionKey(Spelling(0)) +
                                                      "/playlist.m3u8");
    manager.HandleRequest(request);
    EXPECT_EQ(200, request->status);
    EXPECT_NE(std::string::npos, request->response.find("#EXTINF"));
    EXPECT_EQ(QELVODManager::kMaxOpenSessions, manager.SessionCount());
    EXPECT_TRUE(manager.IsExpired(MakeSessionKey(Spelling(extra))));
}

// A file whose index claims more than it holds (here a fragment claiming
// 16,777,216 samples in 47 KB, which took the library ten seconds and a
// gigabyte) is answered at once as a file that does not open: no stream list,
// an empty playlist.
TEST(SessionLimits, AFileWhoseIndexClaimsMoreThanItHoldsIsAFileThatDoesNotOpen) {
    std::ifstream in(kFolder + "/fragmented.mp4", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t trun = bytes.find("trun");
    ASSERT_NE(std::string::npos, trun);
    const char claim[] = {0, 0, 0, 1, 0x01, 0, 0, 0};  // flags: data offset only; 2^24 samples
    bytes.replace(trun + 4, sizeof(claim), claim, sizeof(claim));
    const std::string path =
        (std::filesystem::temp_directory_path() / "qel_vod_damaged_index.mp4").string();
    std::ofstream(path, std::ios::binary) << bytes;

    ManualClock clock;
    QELVODManager manager{clock};
    EXPECT_TRUE(manager.OpenMedia("h", path).IsEmpty());
    auto request =
        std::make_shared<RecordingRequest>("/media/vod/" + MakeSessionKey(path) + "/playlist.m3u8");
    manager.HandleRequest(request);
    EXPECT_EQ(200, request->status);
    EXPECT_EQ("", request->response);
    std::filesystem::remove(path);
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
    return 0;
}

TEST(SessionLimits, LackOfDescriptorsIsNotRememberedAsAFileThatDoesNotOpen) {
    if (!Platform::SetDescriptorLimit(Platform::RaiseDescriptorLimit()))
        GTEST_SKIP() << "no descriptor limit on this system";
    EXPECT_EXIT(std::_Exit(OpenWithoutDescriptors()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
