// Films of any length: the sample bound follows the file and the memory the
// index takes, not a fixed count; a moov larger than any index may be read
// from does not open, and says why.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "MadeMovie.h"
#include "core/media/Mp4IndexCheck.h"
#include "core/media/QELMP4Demuxer.h"
#include "core/vod/VODSession.h"
#include "tests/support/RecordingRequest.h"

namespace {

// A 7-hour audio track of 1.2 million samples: more than libavformat's
// reading is allowed to index (kMaxIndexEntries).
made::Bytes LongFilm(uint32_t samples) {
    const size_t trackBytes = made::AudioTrack(samples, 1, 0).size();
    const made::Bytes track = made::AudioTrack(samples, 1, made::MediaOffset(trackBytes));
    return made::Movie(track, uint64_t(samples) * 1024 / 48, samples);
}

TEST(LongFilms, MoreSamplesThanLibavformatMayIndexOpenAndPlayToTheEnd) {
    const uint32_t samples = uint32_t(Media::kMaxIndexEntries + Media::kMaxIndexEntries / 5);
    const made::TempMovie film(LongFilm(samples));

    QELMP4Demuxer demuxer;
    demuxer.SetPath(film.Path());
    ASSERT_EQ(kDemuxOk, demuxer.Open());
    const MediaInfo info = demuxer.GetMediaInfo();
    ASSERT_EQ(1u, info.audioTracks.size());
    EXPECT_EQ(uint64_t(samples) * 1024 / 48, info.durationMs);
    EXPECT_EQ(samples, info.sampleCount);
    ASSERT_EQ(kDemuxOk, demuxer.SelectTrack(1));
    EXPECT_TRUE(demuxer.IsReadDirectly(1));
    // A constant sample size: no size per sample is kept.
    EXPECT_LT(demuxer.IndexBytes(), 4096u);

    const uint64_t lastUs = uint64_t(samples - 1) * 1024 * 1000000 / 48000;
    ASSERT_EQ(kDemuxOk, demuxer.Seek(1, lastUs - 1000));
    std::unique_ptr<Sample> last(demuxer.ReadSample(1));
    ASSERT_TRUE(last);
    EXPECT_NEAR(double(lastUs), double(last->dts), 1.0);
    EXPECT_EQ(8u, last->data.GetSize());  // the ADTS header and the one byte
    EXPECT_TRUE(demuxer.IsEndOfTrack(1));

    // Its last window is served like any other.
    VODSession session("long", film.Path());
    ASSERT_TRUE(session.Open());
    const int64_t windows = (session.GetPlaylist()->GetDuration() + 9) / 10;
    RecordingRequest request("/media/vod/long/" + std::to_string(windows - 1) + ".ts");
    session.HandleRequest(request);
    EXPECT_EQ(200, request.status);
    EXPECT_TRUE(request.DrainResponseBody());
    EXPECT_GT(request.response.size(), 188u * 2);

    // libavformat's reading refuses it: its index would take about 60 bytes a
    // sample.
    QELMP4Demuxer::SetDirectReading(false);
    QELMP4Demuxer throughLibrary;
    throughLibrary.SetPath(film.Path());
    EXPECT_EQ(kDemuxFailure, throughLibrary.Open());
    QELMP4Demuxer::SetDirectReading(true);
}

constexpr uint64_t kOversizedMoov = Media::kMaxIndexBytes + 16;

// An ftyp and the header of a moov larger than any index may be read from.
made::Bytes OversizedMoovHead() {
    made::Bytes bytes = made::Box("ftyp", made::Bytes{'i', 's', 'o', 'm', 0, 0, 0, 0});
    made::Put32(bytes, uint32_t(kOversizedMoov));
    bytes.insert(bytes.end(), {'m', 'o', 'o', 'v'});
    return bytes;
}

// Grows the file to hold its moov, without writing: the file system keeps the
// rest sparse.
void GrowToItsMoov(const std::string& path) {
    std::filesystem::resize_file(path, OversizedMoovHead().size() - 8 + kOversizedMoov);
}

TEST(LongFilms, AMoovBeyondTheBoundDoesNotOpenAndSaysWhy) {
    const made::TempMovie file(OversizedMoovHead());
    GrowToItsMoov(file.Path());

    testing::internal::CaptureStdout();
    QELMP4Demuxer demuxer;
    demuxer.SetPath(file.Path());
    EXPECT_EQ(kDemuxFailure, demuxer.Open());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, said.find("Not opening " + file.Path() + ": its moov box holds more than"))
        << said;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    EXPECT_TRUE(demuxer.GetMediaInfo().audioTracks.empty());
}

// A client names the path: a line break in it stays on the one line.
TEST(LongFilms, ALineBreakInThePathStaysOnTheOneLine) {
    const made::TempMovie file(OversizedMoovHead());
    GrowToItsMoov(file.Path());
    const std::string forged = file.Path() + "\nQelMediaServer is running";
    std::error_code refused;
    std::filesystem::rename(file.Path(), forged, refused);
    if (refused)
        GTEST_SKIP() << "this file system takes no line break in a name";
    testing::internal::CaptureStdout();
    QELMP4Demuxer named;
    named.SetPath(forged);
    EXPECT_EQ(kDemuxFailure, named.Open());
    const std::string line = testing::internal::GetCapturedStdout();
    std::filesystem::rename(forged, file.Path());
    EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
    EXPECT_NE(std::string::npos, line.find("\\x0AQelMediaServer is running")) << line;
}

}  // namespace
