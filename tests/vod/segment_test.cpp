// Segment production over the real fixtures: every segment is parsed back
// and compared with the samples that a separate demuxer reports for its
// window, whatever order the segments are asked in.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TsReader.h"
#include "core/media/QELMP4Demuxer.h"
#include "core/vod/VODSession.h"
#include "tests/support/RecordingRequest.h"

namespace {

constexpr uint64_t kWindow = VODSession::kSegmentDurationUs;
const std::string kFixtures = QEL_FIXTURE_DIR;

struct RefSample {
    uint16_t pid;
    uint64_t dts;  // microseconds
    uint64_t pts;
    std::string data;
};

// Every sample of the tracks a session selects (first audio, first video),
// read front to back by a demuxer of its own.
std::vector<RefSample> ReadAllSamples(const std::string& path) {
    QELMP4Demuxer demuxer;
    demuxer.SetPath(path);
    EXPECT_EQ(demuxer.Open(), 0) << path;
    const MediaInfo info = demuxer.GetMediaInfo();
    std::vector<uint32_t> tracks;
    if (!info.audioTracks.empty()) {
        tracks.push_back(info.audioTracks.front().trackNumber);
    }
    if (!info.videoTracks.empty()) {
        tracks.push_back(info.videoTracks.front().trackNumber);
    }
    std::vector<RefSample> all;
    for (uint32_t track : tracks) {
        demuxer.SelectTrack(track);
        while (!demuxer.IsEndOfTrack(track)) {
            std::unique_ptr<Sample> sample(demuxer.ReadSample(track));
            if (!sample) {
                break;
            }
            all.push_back({sample->type == Audio ? TsReader::kAudioPid : TsReader::kVideoPid,
                           sample->dts, sample->pts,
                           std::string(sample->data.GetData(), sample->data.GetSize())});
        }
    }
    return all;
}

// What the TS of window n must carry on `pid`, in decode order.
std::vector<TsReader::Pes> Expected(const std::vector<RefSample>& all, int64_t n, uint16_t pid) {
    std::vector<TsReader::Pes> want;
    for (const RefSample& s : all) {
        if (s.pid != pid || s.dts < uint64_t(n) * kWindow || s.dts >= uint64_t(n + 1) * kWindow) {
            continue;
        }
        TsReader::Pes pes;
        pes.pid = pid;
        pes.dts = TsReader::To90k(s.dts);
        if (pid == TsReader::kVideoPid) {
            const uint64_t delta = s.pts > s.dts ? uint32_t(s.pts - s.dts) : 0;
            pes.pts = TsReader::To90k(s.dts + delta);
            pes.payload = std::string("\x00\x00\x00\x01\x09\xF0", 6) + s.data;
        } else {
            pes.pts = pes.dts;
            pes.payload = s.data;
        }
        want.push_back(pes);
    }
    return want;
}

// Asks the session for `name` and reads the whole answer, as the HTTP layer
// sends it after the handler returned; the not-found failure becomes status
// 404. `promised` receives the Content-Length the body gave before its first byte.
RecordingRequest Fetch(VODSession& session, const std::string& name, int64_t* promised = nullptr) {
    RecordingRequest request("/media/vod/" + session.GetKey() + "/" + name);
    try {
        session.HandleRequest(request);
    } catch (const Network::HttpRequestException& e) {
        request.status = e.ErrorCode();
    }
    if (promised != nullptr) {
        *promised = request.streamedBody ? request.streamedBody->GetLength() : -1;
    }
    EXPECT_TRUE(request.DrainResponseBody()) << name << ": the body broke its promised length";
    return request;
}

// Checks one answered segment against the reference; counts what it carried.
void CheckSegment(const std::string& ts, const std::vector<RefSample>& all, int64_t n,
                  size_t* carried = nullptr, bool carriesMp3 = false) {
    SCOPED_TRACE("segment " + std::to_string(n));
    const TsReader::Segment segment = TsReader::Parse(ts);
    ASSERT_EQ(segment.error, "");
    for (uint16_t pid : {TsReader::kAudioPid, TsReader::kVideoPid}) {
        const std::vector<TsReader::Pes> got = TsReader::OnPid(segment, pid);
        const std::vector<TsReader::Pes> want = Expected(all, n, pid);
        ASSERT_EQ(got.size(), want.size()) << "PID " << pid;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].dts, want[i].dts) << "PID " << pid << " PES " << i;
            ASSERT_EQ(got[i].pts, want[i].pts) << "PID " << pid << " PES " << i;
            ASSERT_TRUE(got[i].payload == want[i].payload) << "PID " << pid << " PES " << i;
        }
        if (carried) {
            *carried += got.size();
        }
    }
    // Interleaved by decode time across the two PIDs.
    for (size_t i = 1; i < segment.pes.size(); ++i) {
        EXPECT_LE(segment.pes[i - 1].dts, segment.pes[i].dts) << "PES " << i;
    }
    // Every PID ends on a multiple of 16 packets.
    for (const auto& entry : segment.packetsPerPid) {
        EXPECT_EQ(entry.second % 16, 0) << "PID " << entry.first;
    }
    // The PMT lists the kinds the file carries, audio then video, and nothing
    // absent; the clock is on the video PID, or on the audio PID without video,
    // at least every 100 ms.
    bool hasAudio = false, hasVideo = false;
    for (const RefSample& s : all) {
        (s.pid == TsReader::kAudioPid ? hasAudio : hasVideo) = true;
    }
    std::vector<uint8_t> types;
    if (hasAudio) {
        types.push_back(carriesMp3 ? 0x03 : 0x0F);  // MPEG-1 audio, or ADTS AAC
    }
    if (hasVideo) {
        types.push_back(0x1B);
    }
    EXPECT_EQ(segment.pmtStreamTypes, types);
    const uint16_t pcrPid = hasVideo ? TsReader::kVideoPid : TsReader::kAudioPid;
    EXPECT_EQ(segment.pcrPid, pcrPid);
    ASSERT_EQ(segment.pcrs.count(pcrPid), 1u);
    const std::vector<uint64_t>& pcrs = segment.pcrs.at(pcrPid);
    for (size_t i = 1; i < pcrs.size(); ++i) {
        EXPECT_LE(pcrs[i] - pcrs[i - 1], 27000000u / 10) << "PCR " << i;
    }
}

// A real demuxer that counts the samples read through it and through the
// readers made from it.
class CountingDemuxer : public QELIDemuxer {
public:
    explicit CountingDemuxer(int* reads,
                             std::unique_ptr<QELIDemuxer> inner = std::make_unique<QELMP4Demuxer>())
        : inner(std::move(inner)), reads(reads) {}
    void SetPath(std::string path) override { inner->SetPath(path); }
    int32_t Open() override { return inner->Open(); }
    MediaInfo GetMediaInfo() override { return inner->GetMediaInfo(); }
    int32_t SelectTrack(uint32_t track) override { return inner->SelectTrack(track); }
    int32_t Seek(uint32_t track, uint64_t timeUs) override { return inner->Seek(track, timeUs); }
    bool ReservedQuery() override { return inner->ReservedQuery(); }
    bool IsEndOfTrack(uint32_t track) override { return inner->IsEndOfTrack(track); }
    Sample* ReadSample(uint32_t track) override {
        ++*reads;
        return inner->ReadSample(track);
    }
    bool PeekPayloadSizes(uint32_t track, uint64_t endUs, std::vector<uint32_t>* sizes) override {
        return inner->PeekPayloadSizes(track, endUs, sizes);
    }
    std::unique_ptr<QELIDemuxer> NewReader() override {
        std::unique_ptr<QELIDemuxer> reader = inner->NewReader();
        return reader ? std::make_unique<CountingDemuxer>(reads, std::move(reader)) : nullptr;
    }

private:
    std::unique_ptr<QELIDemuxer> inner;
    int* reads;
};

class SegmentTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path = kFixtures + "/" + GetParam();
        all = ReadAllSamples(path);
        ASSERT_FALSE(all.empty());
    }
    std::unique_ptr<VODSession> NewSession() {
        auto session = std::make_unique<VODSession>("k", path);
        EXPECT_TRUE(session->Open());
        return session;
    }
    int64_t SegmentCount(const VODSession& session) const {
        const int64_t seconds = session.GetPlaylist()->GetDuration();
        return (seconds + 9) / 10;
    }

    std::string path;
    std::vector<RefSample> all;
};

TEST_P(SegmentTest, SequentialSegmentsCarryEverySampleExactlyOnce) {
    auto session = NewSession();
    const int64_t count = SegmentCount(*session);
    ASSERT_GT(count, 0);
    size_t carried = 0;
    for (int64_t n = 0; n < count; ++n) {
        RecordingRequest answer = Fetch(*session, std::to_string(n) + ".ts");
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.HeaderValues("Content-Type"), std::vector<std::string>{"video/MP2T"});
        EXPECT_TRUE(answer.HeaderValues("Server").empty());  // the dispatcher's, not the session's
        CheckSegment(answer.response, all, n, &carried,
                     std::string(GetParam()) == "mp3_in_mp4.mp4");
    }
    size_t covered = 0;
    for (const RefSample& s : all) {
        covered += s.dts < uint64_t(count) * kWindow ? 1 : 0;
    }
    EXPECT_EQ(carried, covered);
    // Past the end, in sequence: not found, position kept.
    EXPECT_EQ(Fetch(*session, std::to_string(count) + ".ts").status, 404);
    EXPECT_EQ(session->GetNextSegment(), count);
}

TEST_P(SegmentTest, SeekedAndRepeatedSegmentsAreByteIdenticalToSequentialOnes) {
    auto sequential = NewSession();
    const int64_t count = SegmentCount(*sequential);
    std::vector<std::string> inOrder;
    for (int64_t n = 0; n < count; ++n) {
        inOrder.push_back(Fetch(*sequential, std::to_string(n) + ".ts").response);
    }

    // Last first, then back to 0, then each twice.
    auto seeking = NewSession();
    std::vector<int64_t> order = {count - 1, 0};
    for (int64_t n = 0; n < count; ++n) {
        order.push_back(n);
        order.push_back(n);
    }
    for (int64_t n : order) {
        SCOPED_TRACE("asked " + std::to_string(n));
        RecordingRequest answer = Fetch(*seeking, std::to_string(n) + ".ts");
        ASSERT_EQ(answer.status, 200);
        CheckSegment(answer.response, all, n, nullptr, std::string(GetParam()) == "mp3_in_mp4.mp4");
        EXPECT_TRUE(answer.response == inOrder[n]);
        EXPECT_EQ(seeking->GetNextSegment(), n + 1);
    }
}

TEST_P(SegmentTest, SegmentFarPastTheEndReadsNothing) {
    int reads = 0;
    VODSession session("k", path, [&reads] { return std::make_unique<CountingDemuxer>(&reads); });
    ASSERT_TRUE(session.Open());
    EXPECT_EQ(Fetch(session, "100000.ts").status, 404);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(session.GetNextSegment(), 100000);
}

TEST_P(SegmentTest, SeekReadsOnlyTheWindowAndOneSamplePerTrackAround) {
    auto probe = NewSession();
    const int64_t last = SegmentCount(*probe) - 1;
    int reads = 0;
    VODSession session("k", path, [&reads] { return std::make_unique<CountingDemuxer>(&reads); });
    ASSERT_TRUE(session.Open());
    ASSERT_EQ(Fetch(session, std::to_string(last) + ".ts").status, 200);
    size_t inWindow = 0;
    for (const RefSample& s : all) {
        inWindow += s.dts >= uint64_t(last) * kWindow && s.dts < uint64_t(last + 1) * kWindow;
    }
    // Each track may read one sample before the window (a seek that lands
    // early) and one after it.
    EXPECT_LE(size_t(reads), inWindow + 2 * session.GetSelectedTracks().size());
    EXPECT_GE(size_t(reads), inWindow);
}

TEST_P(SegmentTest, LengthIsToldBeforeTheFirstByteAndMet) {
    // In order, then from the last back to the first (each a seek), so that
    // both the carried samples and the seek's first samples are counted.
    auto session = NewSession();
    const int64_t count = SegmentCount(*session);
    std::vector<int64_t> order;
    for (int64_t n = 0; n < count; ++n) {
        order.push_back(n);
    }
    for (int64_t n = count - 1; n >= 0; --n) {
        order.push_back(n);
    }
    for (int64_t n : order) {
        int64_t promised = -1;
        RecordingRequest answer = Fetch(*session, std::to_string(n) + ".ts", &promised);
        ASSERT_EQ(answer.status, 200) << n;
        // Every fixture's samples are whole in the file, so the length is known.
        EXPECT_EQ(promised, int64_t(answer.response.size())) << "segment " << n;
    }
}

// Asks for `name` and leaves the answer's body unread, as a reply still being
// sent when the next request arrives.
std::unique_ptr<RecordingRequest> Open(VODSession& session, int64_t n) {
    auto request = std::make_unique<RecordingRequest>("/media/vod/" + session.GetKey() + "/" +
                                                      std::to_string(n) + ".ts");
    session.HandleRequest(*request);
    EXPECT_TRUE(request->streamedBody) << n;
    return request;
}

// Pulls one piece of `request`'s body into its response; false once the body is done.
bool Pull(RecordingRequest& request) {
    if (!request.streamedBody) {
        return false;
    }
    Network::BodyChunk chunk;
    const bool more = request.streamedBody->NextChunk(chunk);
    request.response.append(chunk.begin(), chunk.end());
    if (!more) {
        request.streamedBody.reset();
    }
    return more;
}

TEST_P(SegmentTest, SegmentsOfOneSessionStreamingInTurnsEachGetTheirOwnWindow) {
    auto sequential = NewSession();
    const int64_t count = SegmentCount(*sequential);
    std::vector<std::string> inOrder;
    for (int64_t n = 0; n < count; ++n) {
        inOrder.push_back(Fetch(*sequential, std::to_string(n) + ".ts").response);
    }

    // Small pieces, so that the fixtures' segments take many turns. Each
    // pair is asked for at once and read a piece from each in turn; the
    // second of a pair follows the first (n, n + 1), repeats it, or jumps.
    auto session = NewSession();
    session->SetChunkBytes(2048);
    const struct {
        int64_t first, second;
    } pairs[] = {{0, 1}, {1, 2}, {count - 1, 0}, {0, 0}, {1, count - 1}};
    for (const auto& pair : pairs) {
        const int64_t a = std::min(pair.first, count - 1);
        const int64_t b = std::min(pair.second, count - 1);
        SCOPED_TRACE("segments " + std::to_string(a) + " and " + std::to_string(b));
        std::unique_ptr<RecordingRequest> first = Open(*session, a);
        std::unique_ptr<RecordingRequest> second = Open(*session, b);
        bool more = true;
        while (more) {
            more = Pull(*first);
            more = Pull(*second) || more;
        }
        EXPECT_TRUE(first->response == inOrder[a]);
        EXPECT_TRUE(second->response == inOrder[b]);
        // The later request left the session's read position: its successor
        // continues from there.
        if (b + 1 < count) {
            EXPECT_EQ(session->GetNextSegment(), b + 1);
            EXPECT_TRUE(Fetch(*session, std::to_string(b + 1) + ".ts").response == inOrder[b + 1]);
        }
    }

    // A reply whose client went away after one piece, and one not yet begun:
    // the session answers on as before.
    for (int64_t n : {int64_t(0), count - 1}) {
        std::unique_ptr<RecordingRequest> dropped = Open(*session, n);
        Pull(*dropped);
        dropped.reset();
        std::unique_ptr<RecordingRequest> unread = Open(*session, n);
        unread.reset();
        EXPECT_TRUE(Fetch(*session, std::to_string(n) + ".ts").response == inOrder[n]);
        if (n + 1 < count) {
            EXPECT_TRUE(Fetch(*session, std::to_string(n + 1) + ".ts").response == inOrder[n + 1]);
        }
    }
}

// mp3_in_mp4: MP3 in an mp4a entry, carried as MPEG-1 audio. (hevc_aac is
// cut into fragmented MP4: see codecs_e2e_test.cpp.)
INSTANTIATE_TEST_SUITE_P(Fixtures, SegmentTest,
                         ::testing::Values("h264_aac.mp4", "video_only.mp4", "audio_only.mp4",
                                           "two_aac_langs.mp4", "mp3_in_mp4.mp4",
                                           "fragmented.mp4"));

class SegmentNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<VODSession>("k", kFixtures + "/h264_aac.mp4");
        ASSERT_TRUE(session->Open());
    }
    std::unique_ptr<VODSession> session;
};

TEST_F(SegmentNameTest, NumbersParseLikeStrtol) {
    const std::string one = Fetch(*session, "1.ts").response;
    ASSERT_FALSE(one.empty());
    for (const char* name : {"001.ts", "+1.ts", " 1.ts", "1.tsx", "1abc.ts"}) {
        RecordingRequest answer = Fetch(*session, name);
        EXPECT_EQ(answer.status, 200) << name;
        EXPECT_TRUE(answer.response == one) << name;
    }
    for (const char* name : {"7.ts", "007.ts"}) {
        EXPECT_EQ(Fetch(*session, name).status, 404) << name;
    }
}

TEST_F(SegmentNameTest, NameWithoutNumberThrowsAndLeavesTheSessionAsItWas) {
    ASSERT_EQ(Fetch(*session, "0.ts").status, 200);
    const struct {
        const char* name;
        bool range;
    } cases[] = {{"x.ts", false},          {".ts", false},
                 {"-.ts", false},          {"2147483648.ts", true},
                 {"-2147483649.ts", true}, {"99999999999999999999.ts", true}};
    for (const auto& c : cases) {
        RecordingRequest request("/media/vod/k/" + std::string(c.name));
        if (c.range) {
            EXPECT_THROW(session->HandleRequest(request), std::out_of_range) << c.name;
        } else {
            EXPECT_THROW(session->HandleRequest(request), std::invalid_argument) << c.name;
        }
        EXPECT_EQ(session->GetNextSegment(), 1);
    }
}

TEST_F(SegmentNameTest, NegativeNumberIsNotFoundAndKeepsThePosition) {
    auto reference = std::make_unique<VODSession>("k", kFixtures + "/h264_aac.mp4");
    ASSERT_TRUE(reference->Open());
    Fetch(*reference, "0.ts");
    const std::string second = Fetch(*reference, "1.ts").response;

    ASSERT_EQ(Fetch(*session, "0.ts").status, 200);
    for (const char* name : {"-1.ts", "-2147483648.ts"}) {
        EXPECT_EQ(Fetch(*session, name).status, 404) << name;
        EXPECT_EQ(session->GetNextSegment(), 1);
    }
    RecordingRequest next = Fetch(*session, "1.ts");
    EXPECT_EQ(next.status, 200);
    EXPECT_TRUE(next.response == second);
}

TEST_F(SegmentNameTest, PlaylistAndOtherPathsOfAnOpenSession) {
    RecordingRequest playlist = Fetch(*session, "other.m3u8");
    EXPECT_EQ(playlist.status, 200);
    EXPECT_EQ(playlist.response.rfind("#EXTM3U\n", 0), 0u);
    EXPECT_EQ(playlist.HeaderValues("Content-Type"),
              std::vector<std::string>{"application/x-mpegURL"});
    EXPECT_EQ(Fetch(*session, "").status, 404);
    EXPECT_EQ(Fetch(*session, "readme.txt").status, 404);
    EXPECT_EQ(session->GetNextSegment(), 0);  // playlists leave the position alone
}

TEST(VODSessionTest, FileThatDoesNotOpen) {
    for (const char* name : {"/nonexistent.mp4", "not_mp4.mp4"}) {
        const std::string path = name[0] == '/' ? name : kFixtures + "/" + name;
        VODSession session("k", path);
        EXPECT_FALSE(session.Open()) << name;
        std::vector<StreamEntry> streams;
        EXPECT_FALSE(session.GetStreams(&streams, "h"));
        EXPECT_TRUE(streams.empty());
        RecordingRequest playlist = Fetch(session, "playlist.m3u8");
        EXPECT_EQ(playlist.status, 200);
        EXPECT_TRUE(playlist.response.empty());
        EXPECT_EQ(Fetch(session, "0.ts").status, 404);
    }
}

TEST(VODSessionTest, TruncatedFileServesTheSamplesItHoldsWhole) {
    // The index lists 25 s, the file holds less than the first window: its
    // segment carries every whole sample, and the next window has nothing.
    // Where the tracks of such a file end is found while reading (the
    // library's reader stops them all at the first sample it cannot read),
    // so no Content-Length is known beforehand: the reply is chunked.
    const std::string path = kFixtures + "/truncated.mp4";
    const std::vector<RefSample> all = ReadAllSamples(path);
    ASSERT_FALSE(all.empty());
    VODSession session("k", path);
    ASSERT_TRUE(session.Open());
    int64_t promised = -1;
    RecordingRequest first = Fetch(session, "0.ts", &promised);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(promised, -1);
    CheckSegment(first.response, all, 0);
    EXPECT_EQ(Fetch(session, "1.ts").status, 404);
}

TEST(VODSessionTest, SelectsFirstAudioThenFirstVideoAndBuildsTheUri) {
    VODSession session("0123456789abcdef0123456789abcdef", kFixtures + "/two_aac_langs.mp4");
    ASSERT_TRUE(session.Open());
    const MediaInfo& info = session.GetMediaInfo();
    ASSERT_GE(info.audioTracks.size(), 2u);
    ASSERT_FALSE(info.videoTracks.empty());
    EXPECT_EQ(
        session.GetSelectedTracks(),
        (std::vector<uint32_t>{info.audioTracks[0].trackNumber, info.videoTracks[0].trackNumber}));
    std::vector<StreamEntry> streams;
    ASSERT_TRUE(session.GetStreams(&streams, "10.0.0.1:8064"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].protocol, "hls");
    EXPECT_EQ(streams[0].uri,
              "http://10.0.0.1:8064/media/vod/0123456789abcdef0123456789abcdef/playlist.m3u8");
    session.Close();
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(session.GetPlaylist(), nullptr);
}

}  // namespace
