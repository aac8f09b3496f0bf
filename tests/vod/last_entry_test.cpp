// The last playlist entry of files made by ffmpeg: a window is listed only
// when it holds a sample that starts before the file's end, whichever reader
// (our own index or libavformat's) reads the file.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/media/Movie.h"
#include "core/vod/VODSession.h"
#include "tests/support/MadeMedia.h"
#include "tests/support/RecordingRequest.h"

namespace {

// The EXTINF durations of a playlist, joined by ",".
std::string Durations(const std::string& playlist) {
    std::stringstream lines(playlist);
    std::string line;
    std::string durations;
    while (std::getline(lines, line)) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            durations += (durations.empty() ? "" : ",") + line.substr(8, line.find(',') - 8);
        }
    }
    return durations;
}

std::string PlaylistOf(const std::string& path) {
    VODSession session("0123456789abcdef0123456789abcdef", path);
    EXPECT_TRUE(session.Open()) << path;
    RecordingRequest request("/media/vod/" + session.GetKey() + "/playlist.m3u8");
    session.HandleRequest(request);
    EXPECT_TRUE(request.DrainResponseBody());
    return request.response;
}

// Restores the default reader when a test ends, however it ends.
struct ReaderChoice {
    explicit ReaderChoice(bool ownIndex) { Media::SetOwnIndex(ownIndex); }
    ~ReaderChoice() { Media::SetOwnIndex(true); }
};

TEST(LastPlaylistEntry, ListsOnlyWindowsOfSamplesBeforeTheEnd) {
    const std::string av =
        "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p -g 25 -c:a aac -b:a 32k -fflags +bitexact -t ";
    const struct {
        const char* what;
        std::string arguments;
        const char* want;
    } cases[] = {
        // AAC's last frame starts at 30.0002 s, past the edit list's end:
        // padding, which left a fourth window of one audio frame.
        {"30.0 s", av + "30", "10,10,10"},
        // The third window holds the last 0.9 s.
        {"20.9 s", av + "20.9", "10,10,1"},
        {"0.5 s", av + "0.5", "1"},
        // Without edit lists the media durations end the tracks: the audio
        // track's counts its last frame whole, so that frame is presented.
        {"30.0 s without edit lists", av + "30 -use_editlist 0", "10,10,10,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMedia::MadeMedia media("clip.mp4", c.arguments);
        ASSERT_TRUE(media.Made()) << media.Output();
        for (const bool ownIndex : {true, false}) {
            SCOPED_TRACE(ownIndex ? "own index" : "libavformat");
            ReaderChoice reader(ownIndex);
            EXPECT_EQ(Durations(PlaylistOf(media.Path())), c.want);
        }
    }
}

}  // namespace
