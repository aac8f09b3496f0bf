// Fragments whose samples leave as ranges of the file: the bytes are the ones
// copied through the readers, a track's run is few ranges, and over real
// sockets a client that reads slowly or goes away mid-range holds little.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ManagerAnswers.h"
#include "ManualClock.h"
#include "ServerFixture.h"
#include "core/vod/QELVODManager.h"
#include "core/vod/SessionKey.h"
#include "tests/support/MadeMedia.h"
#include "tests/support/RecordingRequest.h"
#include "tests/support/TestHttpClient.h"

namespace {

constexpr size_t kPieceBytes = 256 * 1024;  // a session's reply pieces

// 21 s: two whole windows and a short last one.
const std::string kPicture = "-f lavfi -i testsrc2=size=320x180:rate=25 -t 21 ";
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 21 ";
const std::string kX265 = "-g 25 -c:v libx265 -x265-params log-level=error -preset ultrafast ";

enum class Sent {
    Copied,     // every sample small and apart from the next: all copied
    Ranges,     // some of them as ranges of the file
    OneStretch  // one track: each window's payload is one stretch of the file
};

struct RangeCase {
    const char* name;
    std::string arguments;  // ffmpeg's, inputs included
    Sent sent;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<RangeCase>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        c = c == '.' ? '_' : c;
    }
    return name;
}

const std::vector<RangeCase> kRangeCases = {
    {"hevc_aac.mp4", kPicture + kTone + kX265 + "-tag:v hvc1 -bf 2 -c:a aac", Sent::Copied},
    // Lossless pictures of tens of KB between small audio frames: the video
    // as ranges, the audio copied.
    {"h264_opus.mp4",
     "-f lavfi -i testsrc2=size=640x360:rate=25 -t 21 " + kTone +
         "-g 25 -c:v libx264 -qp 0 -c:a libopus",
     Sent::Ranges},
    // Chunks of two seconds, the moov in front: long runs of one track.
    {"coarse_chunks.mp4",
     kPicture + kTone +
         "-g 25 -c:v libx264 -c:a libopus -chunk_duration 2000000 -movflags +faststart",
     Sent::Ranges},
    {"hevc_alone.mov", kPicture + kX265 + "-tag:v hvc1", Sent::OneStretch},
};

// A segment as the HTTP layer takes it (pieces with file ranges) or copied.
struct Taken {
    int status = 0;
    std::string bytes;
    int64_t length = -1;
    size_t ranges = 0;
    size_t largestPiece = 0;
};

Taken Take(QELVODManager& manager, const std::string& key, const std::string& name, bool copied) {
    auto request = std::make_shared<RecordingRequest>("/media/vod/" + key + "/" + name);
    try {
        manager.HandleRequest(request);
    } catch (const Network::HttpRequestException& e) {
        return Taken{e.ErrorCode(), std::string(), -1, 0, 0};
    }
    RecordingRequest::DrainOptions options;
    options.copied = copied;
    EXPECT_TRUE(request->DrainResponseBody(options)) << name << ": not its Content-Length";
    return Taken{request->status, request->response, request->contentLength, request->rangeCount,
                 request->largestPiece};
}

class FragmentRangesTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(FragmentRangesTest, EverySegmentIsTheCopiedBytesInFewRanges) {
    const RangeCase& c = GetParam();
    const TestMedia::MadeMedia media(c.name, c.arguments);
    ASSERT_TRUE(media.Made()) << media.Output();
    ManualClock clock;
    QELVODManager manager{clock};
    ASSERT_FALSE(manager.OpenMedia("h", media.Path()).IsEmpty());
    const std::string key = MakeSessionKey(media.Path());

    int segments = 0;
    for (int n = 0;; ++n) {
        const std::string name = std::to_string(n) + ".m4s";
        // Copied first, in a session of its own: a window's bytes do not
        // depend on what was cut before.
        ManualClock otherClock;
        QELVODManager other{otherClock};
        ASSERT_FALSE(other.OpenMedia("h", media.Path()).IsEmpty());
        const Taken copied = Take(other, key, name, true);
        const Taken sent = Take(manager, key, name, false);
        ASSERT_EQ(sent.status, copied.status) << name;
        if (copied.status != 200) {
            break;
        }
        ++segments;
        EXPECT_EQ(sent.length, copied.length) << name;
        EXPECT_TRUE(sent.bytes == copied.bytes) << name << " differs from the copied bytes";
        if (c.sent == Sent::Copied) {
            EXPECT_EQ(sent.ranges, 0u) << name;
        } else {
            EXPECT_GT(sent.ranges, 0u) << name << ": no sample left as a range of the file";
        }
        if (c.sent == Sent::OneStretch) {
            // Cut at piece boundaries only.
            EXPECT_LE(sent.largestPiece, kPieceBytes) << name;
            EXPECT_LE(sent.ranges, sent.bytes.size() / kPieceBytes + 1) << name;
        }
    }
    EXPECT_EQ(segments, 3);
}

INSTANTIATE_TEST_SUITE_P(Files, FragmentRangesTest, ::testing::ValuesIn(kRangeCases), CaseName);

// Resident memory of this process (server and test client) in bytes.
uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// Waits until the memory figure has stood still for half a second: the
// server has filled what the sockets take and waits.
uint64_t SettledResidentBytes() {
    uint64_t last = ResidentBytes();
    for (int still = 0, round = 0; still < 10 && round < 400; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t now = ResidentBytes();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

TEST(FragmentRangesHttpTest, SlowAndVanishingClientsHoldLittleAndOthersGetWholeSegments) {
    // About 40 MB of lossless noise in one window, with sound: a fragment
    // whose payload held in memory would show in the memory figure.
    const TestMedia::MadeMedia media(
        "noise.mp4",
        "-f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -i /dev/urandom " + kTone +
            "-frames:v 72 -c:v libx264 -preset ultrafast -qp 0 -c:a libopus -shortest");
    ASSERT_TRUE(media.Made()) << media.Output();
    ServerFixture fixture;
    const std::string target = ServerFixture::PlaylistTarget(fixture.MediaInfo(media.Path()));
    ASSERT_NE(target, "");
    const std::string segment = target.substr(0, target.rfind('/') + 1) + "0.m4s";
    const TestHttp::RawResponse whole = fixture.Request("GET", segment);
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), uint64_t(30) << 20);
    const std::string request = TestHttp::BuildRequest(fixture.Port(), "GET", segment);

    // Clients that read a little and go away, mid-range.
    for (int i = 0; i < 8; ++i) {
        TestHttp::RawConnection gone;
        ASSERT_TRUE(gone.Connect(fixture.Port(), 64 * 1024));
        ASSERT_TRUE(gone.Send(request));
        size_t read = 0;
        while (read < (size_t(1) << 20) * size_t(i + 1)) {
            const std::string some = gone.ReadSome(256 * 1024);
            ASSERT_FALSE(some.empty());
            read += some.size();
        }
    }

    const uint64_t before = ResidentBytes();
    TestHttp::RawConnection slow;
    ASSERT_TRUE(slow.Connect(fixture.Port(), 64 * 1024));
    ASSERT_TRUE(slow.Send(request));
    const uint64_t stalled = SettledResidentBytes();
    const uint64_t grown = stalled > before ? stalled - before : 0;
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // A piece or two and the moof; the payload alone would be more than 30 MB.
    EXPECT_LT(grown, uint64_t(8) << 20) << "grew by " << grown << " bytes";
#else
    (void)grown;  // sanitizers keep shadow memory of their own
#endif

    // Meanwhile another client gets the segment whole; then the slow one,
    // reading a little at a time, gets the same bytes.
    const TestHttp::RawResponse other = fixture.Request("GET", segment);
    EXPECT_EQ(other.status, 200);
    EXPECT_TRUE(other.body == whole.body);
    std::string raw;
    for (std::string some = slow.ReadSome(64 * 1024); !some.empty();
         some = slow.ReadSome(64 * 1024)) {
        raw += some;
        if (raw.size() % (size_t(4) << 20) < some.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const TestHttp::RawResponse late = TestHttp::ParseResponse(raw);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.Header("Content-Length"), std::to_string(whole.body.size()));
    EXPECT_TRUE(late.body == whole.body) << "slow client got " << late.body.size() << " bytes";
}

}  // namespace
