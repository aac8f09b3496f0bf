// What the manager holds when many paths name the same file, and what it does
// when the process runs out of descriptors while opening one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ManualClock.h"
#include "RecordingRequest.h"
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
