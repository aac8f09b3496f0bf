// Real players against a whole server: ffmpeg reads the playlist over HTTP and
// decodes every segment; ffprobe counts what it decoded.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ServerFixture.h"
#include "tests/support/MadeMedia.h"

namespace {

using TestMedia::CommandResult;
using TestMedia::RunCommand;
const auto& Count = TestMedia::FfprobeCount;

class FfmpegPlaysTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FfmpegPlaysTest, DecodesEverySegmentWithoutAnErrorAndEveryFrame) {
    ServerFixture fixture;
    const std::string file = std::string(QEL_FIXTURE_DIR) + "/" + GetParam();
    const std::string target = ServerFixture::PlaylistTarget(fixture.MediaInfo(file));
    ASSERT_FALSE(target.empty());
    const std::string url = "http://127.0.0.1:" + std::to_string(fixture.Port()) + target;

    const CommandResult decode = RunCommand("ffmpeg -nostdin -v error -i '" + url + "' -f null -");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");

    // Every sample of the file comes out of the stream as one decoded frame.
    // (Decoding the MP4 itself may drop the AAC priming frame that its edit
    // list hides, so the file's packets are the reference.)
    for (const char* kind : {"v", "a"}) {
        const std::string want = Count(file, kind, "packets");
        if (want.empty()) {
            continue;  // the file has no stream of this kind
        }
        EXPECT_EQ(Count(url, kind, "frames"), want) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FfmpegPlaysTest,
                         ::testing::Values("h264_aac.mp4", "video_only.mp4", "audio_only.mp4"));

// A window of far more than 64 MiB (lossless noise at 720p, 40 frames in five
// seconds: about 88 MB, some 140 Mbit/s) is one segment served whole: its
// promised length is met, it is a whole number of TS packets, and ffmpeg
// decodes every frame from it.
TEST(HighBitrateTest, WindowAbove64MiBIsServedWholeAndDecodes) {
    const TestMedia::MadeMedia media(
        "noise.mp4",
        "-f rawvideo -pix_fmt yuv420p -s 1280x720 -r 8 -i /dev/urandom -frames:v 40 "
        "-c:v libx264 -preset ultrafast -qp 0");
    ASSERT_TRUE(media.Made()) << media.Output();
    const std::string& file = media.Path();

    ServerFixture fixture;
    const std::string target = ServerFixture::PlaylistTarget(fixture.MediaInfo(file));
    ASSERT_FALSE(target.empty());
    const std::string base =
        "http://127.0.0.1:" + std::to_string(fixture.Port()) + target.substr(0, target.rfind('/'));

    const CommandResult fetched = RunCommand(
        "curl -sS -o /dev/null -w '%{http_code} %{size_download} %header{content-length}' '" +
        base + "/0.ts'");
    ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
    int status = 0;
    unsigned long long received = 0, promised = 0;
    ASSERT_EQ(std::sscanf(fetched.output.c_str(), "%d %llu %llu", &status, &received, &promised), 3)
        << fetched.output;
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, promised);
    EXPECT_GT(received, 64ull << 20);
    EXPECT_EQ(received % 188, 0u);

    EXPECT_EQ(Count(base + "/playlist.m3u8", "v", "frames"), "40");
}

}  // namespace
