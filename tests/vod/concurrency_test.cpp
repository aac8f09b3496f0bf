// Many clients at once over real sockets: every answer must be the bytes that
// the same request gets when the requests are served one at a time, and a
// client that stops reading holds neither memory nor other clients.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServerFixture.h"
#include "core/media/QELMP4Demuxer.h"
#include "tests/support/MadeMedia.h"
#include "tests/support/TestHttpClient.h"

namespace {

using TestHttp::RawResponse;

const std::string kFixtures = QEL_FIXTURE_DIR;

// The segment URLs' common part ("/media/vod/<key>/") of a file's session.
std::string SessionBase(ServerFixture& fixture, const std::string& file) {
    const std::string target = ServerFixture::PlaylistTarget(fixture.MediaInfo(file));
    return target.substr(0, target.rfind('/') + 1);
}

// Resident memory of this process (server and test client) in bytes.
uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

struct Job {
    std::string base;  // the session's URL part
    int64_t segment;
};

TEST(VodConcurrencyTest, ManyClientsOnManySessionsAndOnOneAnswerAsOneAtATime) {
    ServerFixture fixture;
    const char* files[] = {"h264_aac.mp4", "video_only.mp4", "audio_only.mp4", "two_aac_langs.mp4"};

    // The answers served one at a time, on fresh sessions, in order.
    std::vector<std::string> bases;
    std::map<std::string, int64_t> segments;  // per session base
    std::map<std::pair<std::string, int64_t>, std::string> want;
    for (const char* file : files) {
        bases.push_back(SessionBase(fixture, kFixtures + "/" + file));
        ASSERT_NE(bases.back(), "") << file;
        const std::string playlist = fixture.Request("GET", bases.back() + "playlist.m3u8").body;
        int64_t count = 0;
        for (size_t at = playlist.find("#EXTINF"); at != std::string::npos;
             at = playlist.find("#EXTINF", at + 1)) {
            ++count;
        }
        ASSERT_GT(count, 0) << file;
        segments[bases.back()] = count;
        for (int64_t n = 0; n < count; ++n) {
            const RawResponse answer =
                fixture.Request("GET", bases.back() + std::to_string(n) + ".ts");
            ASSERT_EQ(answer.status, 200) << file << " " << n;
            want[{bases.back(), n}] = answer.body;
        }
    }

    // Per session a client in order and one out of order with repeats; six
    // more clients on the first session, each in its own order.
    std::vector<std::vector<Job>> clients;
    for (const std::string& base : bases) {
        const int64_t count = segments[base];
        std::vector<Job> inOrder, mixed;
        for (int64_t n = 0; n < count; ++n) {
            inOrder.push_back({base, n});
        }
        for (int64_t n : {count - 1, int64_t(0), int64_t(0), count / 2, count - 1, count / 2}) {
            mixed.push_back({base, n});
        }
        clients.push_back(inOrder);
        clients.push_back(mixed);
    }
    const int64_t firstCount = segments[bases[0]];
    for (int c = 0; c < 6; ++c) {
        std::vector<Job> jobs;
        for (int i = 0; i < 6; ++i) {
            jobs.push_back({bases[0], (c + i * (c % 2 + 1)) % firstCount});
        }
        clients.push_back(jobs);
    }

    std::atomic<int> wrong{0};
    std::vector<std::string> failures(clients.size());
    std::vector<std::thread> threads;
    for (size_t c = 0; c < clients.size(); ++c) {
        threads.emplace_back([&, c] {
            for (const Job& job : clients[c]) {
                const RawResponse answer =
                    fixture.Request("GET", job.base + std::to_string(job.segment) + ".ts");
                const std::string& expected = want.at({job.base, job.segment});
                if (answer.status != 200 || answer.body != expected ||
                    answer.Header("Content-Length") != std::to_string(expected.size())) {
                    ++wrong;
                    failures[c] += job.base + std::to_string(job.segment) + ".ts: status " +
                                   std::to_string(answer.status) + ", " +
                                   std::to_string(answer.body.size()) + " bytes\n";
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
}

// Sessions of many spellings of one path read one shared file at once, each
// from its own position: every answer is the one served alone.
TEST(VodConcurrencyTest, ParallelSegmentsOnManySpellingsOfOneFileAnswerAsOneAtATime) {
    // Sixty seconds (six windows and the audio's last frames), two tracks.
    const TestMedia::MadeMedia media(
        "movie.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
        "-t 60 -c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 64k");
    ASSERT_TRUE(media.Made()) << media.Output();
    const std::string& file = media.Path();

    ServerFixture fixture;
    const size_t filesBefore = QELMP4Demuxer::OpenFileCount();
    const int spellings = 12;
    std::vector<std::string> bases;
    for (int n = 0; n < spellings; ++n) {
        std::string path = file;
        for (int i = 0; i < n; ++i) {
            path.insert(path.rfind('/'), "/.");
        }
        bases.push_back(SessionBase(fixture, path));
        ASSERT_NE(bases.back(), "") << path;
    }
    EXPECT_EQ(QELMP4Demuxer::OpenFileCount(), filesBefore + 1);

    const std::string playlist = fixture.Request("GET", bases[0] + "playlist.m3u8").body;
    int64_t count = 0;
    for (size_t at = playlist.find("#EXTINF"); at != std::string::npos;
         at = playlist.find("#EXTINF", at + 1)) {
        ++count;
    }
    ASSERT_GE(count, 6);
    std::vector<std::string> want;
    for (int64_t n = 0; n < count; ++n) {
        const RawResponse answer = fixture.Request("GET", bases[0] + std::to_string(n) + ".ts");
        ASSERT_EQ(answer.status, 200) << n;
        want.push_back(answer.body);
    }

    // Each client on a spelling of its own, half in order, half in an order
    // of their own with repeats, twice through.
    std::atomic<int> wrong{0};
    std::vector<std::string> failures(bases.size());
    std::vector<std::thread> threads;
    for (size_t c = 0; c < bases.size(); ++c) {
        threads.emplace_back([&, c] {
            for (int64_t i = 0; i < 2 * count; ++i) {
                const int64_t n = c % 2 == 0 ? i % count : (int64_t(c) + i * 5) % count;
                const RawResponse answer =
                    fixture.Request("GET", bases[c] + std::to_string(n) + ".ts");
                if (answer.status != 200 || answer.body != want[size_t(n)]) {
                    ++wrong;
                    failures[c] += std::to_string(n) + ".ts: status " +
                                   std::to_string(answer.status) + ", " +
                                   std::to_string(answer.body.size()) + " bytes\n";
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (size_t c = 0; c < failures.size(); ++c) {
        EXPECT_EQ(failures[c], "") << "client " << c;
    }
    EXPECT_EQ(QELMP4Demuxer::OpenFileCount(), filesBefore + 1);
}

TEST(VodConcurrencyTest, ClientThatStopsReadingHoldsLittleMemoryAndNobodyElse) {
    // About 40 MB of lossless noise in one window, so that a segment held
    // whole would show in the memory figure.
    const TestMedia::MadeMedia media(
        "noise.mp4",
        "-f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -i /dev/urandom -frames:v 72 "
        "-c:v libx264 -preset ultrafast -qp 0");
    ASSERT_TRUE(media.Made()) << media.Output();
    const std::string& file = media.Path();

    ServerFixture fixture;
    const std::string big = SessionBase(fixture, file);
    const std::string small = SessionBase(fixture, kFixtures + "/h264_aac.mp4");
    ASSERT_NE(big, "");
    ASSERT_NE(small, "");
    const std::string smallSegment = fixture.Request("GET", small + "1.ts").body;
    ASSERT_FALSE(smallSegment.empty());

    const uint64_t before = ResidentBytes();
    TestHttp::RawConnection slow;
    ASSERT_TRUE(slow.Connect(fixture.Port()));
    ASSERT_TRUE(slow.Send(TestHttp::BuildRequest(fixture.Port(), "GET", big + "0.ts")));
    // The server sends until the socket buffers are full, then waits: wait
    // until the memory figure has stood still for half a second.
    uint64_t last = ResidentBytes();
    for (int still = 0, round = 0; still < 10 && round < 400; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t now = ResidentBytes();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    const uint64_t grown = last > before ? last - before : 0;
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // A piece or two, the samples read ahead and the read buffers; the
    // segment alone would be more than 40 MB.
    EXPECT_LT(grown, uint64_t(12) << 20) << "grew by " << grown << " bytes";
#else
    (void)grown;  // sanitizers keep shadow memory of their own
#endif

    // Sixteen more requests for that segment on the same session, none read:
    // they hold no handler thread, and no lock between pieces.
    std::vector<std::unique_ptr<TestHttp::RawConnection>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<TestHttp::RawConnection>());
        ASSERT_TRUE(idle.back()->Connect(fixture.Port()));
        ASSERT_TRUE(idle.back()->Send(TestHttp::BuildRequest(fixture.Port(), "GET", big + "0.ts")));
    }

    // Meanwhile other clients are served: another session, the JSON API, and
    // the same segment of the same session, whole.
    const RawResponse other = fixture.Request("GET", small + "1.ts");
    EXPECT_EQ(other.status, 200);
    EXPECT_TRUE(other.body == smallSegment);
    EXPECT_EQ(fixture.Request("GET", "/system/getSystemInfo").status, 200);
    const RawResponse same = fixture.Request("GET", big + "0.ts");
    EXPECT_EQ(same.status, 200);
    EXPECT_GT(same.body.size(), uint64_t(30) << 20);
    EXPECT_EQ(same.Header("Content-Length"), std::to_string(same.body.size()));
}

}  // namespace
