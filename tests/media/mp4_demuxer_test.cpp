// The MP4 demuxer checked against the fixtures' facts as ffprobe recorded them
// (edit lists ignored) and against the movie header read from the file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FixtureFacts.h"
#include "core/media/QELMP4Demuxer.h"

namespace {

using SamplePtr = std::unique_ptr<Sample>;

std::unique_ptr<QELMP4Demuxer> OpenFixture(const std::string& name) {
    auto demuxer = std::make_unique<QELMP4Demuxer>();
    demuxer->SetPath(fixture::Path(name));
    EXPECT_EQ(0, demuxer->Open()) << name;
    return demuxer;
}

// Reads until the end, bounded so that a demuxer that never ends fails the
// test instead of hanging it.
std::vector<SamplePtr> ReadAll(QELIDemuxer& demuxer, uint32_t track, size_t limit = 100000) {
    std::vector<SamplePtr> samples;
    while (samples.size() < limit && !demuxer.IsEndOfTrack(track)) {
        SamplePtr sample(demuxer.ReadSample(track));
        if (!sample)
            break;
        samples.push_back(std::move(sample));
    }
    EXPECT_LT(samples.size(), limit) << "the track never ended";
    return samples;
}

std::vector<uint8_t> Bytes(const Sample& sample) {
    const auto* data = reinterpret_cast<const uint8_t*>(sample.data.GetData());
    return std::vector<uint8_t>(data, data + sample.data.GetSize());
}

// NAL unit types of an Annex-B access unit, in order; false when the bytes do
// not start with a start code.
bool NalTypes(const std::vector<uint8_t>& unit, std::vector<int>* types) {
    if (unit.size() < 4 || unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1)
        return false;
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            types->push_back(unit[i + 3] & 0x1F);
            i += 2;
        }
    }
    return true;
}

class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        char name[] = "/tmp/qel_demux_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                ADD_FAILURE() << "short write";
            close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

// Finds `type` in the file and returns the offset of its payload, or 0.
size_t FindTag(const std::vector<uint8_t>& file, const char* type) {
    for (size_t i = 4; i + 4 <= file.size(); ++i) {
        if (std::memcmp(&file[i], type, 4) == 0)
            return i + 4;
    }
    return 0;
}

// --- Track lists -----------------------------------------------------------

struct TrackListCase {
    const char* name;
    std::vector<const char*> audioLanguages;  // listed audio tracks, in order
    size_t videoTracks;
};

TEST(Mp4DemuxerTracks, ListsAacAndH264TracksWithProbedDurations) {
    const TrackListCase cases[] = {
        {"h264_aac", {"und"}, 1},
        {"video_only", {}, 1},
        {"audio_only", {"und"}, 0},
        {"hevc_aac", {"und"}, 1},
        {"mp3_in_mp4", {"und"}, 1},
        {"two_aac_langs", {"eng", "fra"}, 1},
        {"fragmented", {"und"}, 1},
    };
    for (const TrackListCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fixture::Path(std::string(c.name) + ".mp4");
        const fixture::ProbeFacts facts = fixture::LoadProbe(c.name);
        auto demuxer = OpenFixture(std::string(c.name) + ".mp4");
        const MediaInfo info = demuxer->GetMediaInfo();

        EXPECT_EQ(file, info.path);
        EXPECT_EQ(file, info.location);
        EXPECT_EQ(fixture::ReadFile(file).size(), info.fileSize);
        EXPECT_EQ("", info.extra);

        const fixture::MovieHeader header = fixture::ReadMovieHeader(file);
        ASSERT_TRUE(header.found);
        uint64_t longestTrackMs = 0;

        std::vector<fixture::StreamFact> audio, video;
        for (const auto& stream : facts.streams) {
            if (stream.codecType == "audio" && stream.codecTag == "mp4a")
                audio.push_back(stream);
            if (stream.codecType == "video" &&
                (stream.codecTag == "avc1" || stream.codecTag == "hvc1" ||
                 stream.codecTag == "hev1"))
                video.push_back(stream);
        }
        ASSERT_EQ(c.audioLanguages.size(), audio.size());
        ASSERT_EQ(c.videoTracks, video.size());
        ASSERT_EQ(audio.size(), info.audioTracks.size());
        ASSERT_EQ(video.size(), info.videoTracks.size());
        for (size_t i = 0; i < audio.size(); ++i) {
            const AudioTrackInfo& track = info.audioTracks[i];
            EXPECT_EQ(uint32_t(audio[i].index + 1), track.trackNumber);
            EXPECT_EQ(audio[i].trackId, track.trackId);
            EXPECT_EQ(uint64_t(audio[i].durationTicks) * 1000 / audio[i].timescale,
                      track.durationMs);
            EXPECT_EQ("audio", track.mediaType);
            EXPECT_EQ(audio[i].codecName, track.codec);
            EXPECT_EQ(c.audioLanguages[i], track.language);
            longestTrackMs = std::max(longestTrackMs, track.durationMs);
        }
        for (size_t i = 0; i < video.size(); ++i) {
            const VideoTrackInfo& track = info.videoTracks[i];
            EXPECT_EQ(uint32_t(video[i].index + 1), track.trackNumber);
            EXPECT_EQ(video[i].trackId, track.trackId);
            EXPECT_EQ(uint64_t(video[i].durationTicks) * 1000 / video[i].timescale,
                      track.durationMs);
            EXPECT_EQ("video", track.mediaType);
            EXPECT_EQ(video[i].codecName, track.codec);
            longestTrackMs = std::max(longestTrackMs, track.durationMs);
        }
        // The movie header's duration, truncated; a fragmented file announces
        // none there and reports its longest track instead.
        if (header.duration > 0 && header.timescale > 0)
            EXPECT_EQ(header.duration * 1000 / header.timescale, info.durationMs);
        else
            EXPECT_EQ(longestTrackMs, info.durationMs);
    }
}

TEST(Mp4DemuxerTracks, MainFixtureLastsTwentyFiveWholeSeconds) {
    auto demuxer = OpenFixture("h264_aac.mp4");
    EXPECT_EQ(25u, demuxer->GetMediaInfo().durationMs / 1000);  // playlist 10, 10, 5
}

// Copies of h264_aac.mp4 with one header field set to 0: the movie or the
// video track's media timescale or duration.
TEST(Mp4DemuxerTracks, ZeroTimescalesAndDurations) {
    struct Case {
        const char* box;  // the first of its kind: mvhd, or the video track's mdhd
        size_t field;     // payload offset in a version-0 box: 12 timescale, 16 duration
        bool movieZero, videoZero, videoTimesZero;
    } cases[] = {
        {"mvhd", 12, true, false, false},
        {"mvhd", 16, true, false, false},
        {"mdhd", 12, false, true, true},
        {"mdhd", 16, false, true, false},
    };
    const std::vector<uint8_t> original = fixture::ReadFile(fixture::Path("h264_aac.mp4"));
    auto full = OpenFixture("h264_aac.mp4");
    const MediaInfo want = full->GetMediaInfo();
    ASSERT_GT(want.durationMs, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " field " + std::to_string(c.field));
        std::vector<uint8_t> bytes = original;
        const size_t payload = FindTag(bytes, c.box);
        ASSERT_NE(0u, payload);
        ASSERT_EQ(0, bytes[payload]);  // version 0
        std::fill_n(&bytes[payload + c.field], 4, 0);
        const TempFile file(bytes);
        QELMP4Demuxer demuxer;
        demuxer.SetPath(file.path);
        ASSERT_EQ(0, demuxer.Open());
        const MediaInfo info = demuxer.GetMediaInfo();
        EXPECT_EQ(c.movieZero ? 0 : want.durationMs, info.durationMs);
        ASSERT_EQ(1u, info.videoTracks.size());
        ASSERT_EQ(1u, info.audioTracks.size());
        EXPECT_EQ(c.videoZero ? 0 : want.videoTracks[0].durationMs, info.videoTracks[0].durationMs);
        EXPECT_EQ(want.audioTracks[0].durationMs, info.audioTracks[0].durationMs);

        ASSERT_EQ(0, demuxer.SelectTrack(1));
        const auto samples = ReadAll(demuxer, 1);
        ASSERT_GT(samples.size(), 2u);
        EXPECT_EQ(c.videoTimesZero ? 0u : 80000u, samples[2]->dts);  // 25 fps
        if (c.videoTimesZero) {
            EXPECT_EQ(0u, samples.back()->pts);
            EXPECT_EQ(0, demuxer.Seek(1, 10000000));  // every time is 0: the first sample
            SamplePtr first(demuxer.ReadSample(1));
            ASSERT_NE(nullptr, first);
            EXPECT_TRUE(first->isSync);
        }
    }
}

TEST(Mp4DemuxerTracks, SelectTrackByKind) {
    {
        // HEVC and MP3 (in an mp4a entry) come as stored, with the
        // track's own times.
        for (const char* name : {"hevc_aac.mp4", "mp3_in_mp4.mp4"}) {
            SCOPED_TRACE(name);
            auto demuxer = OpenFixture(name);
            const uint32_t track = std::string(name) == "hevc_aac.mp4" ? 1 : 2;
            EXPECT_EQ(0, demuxer->SelectTrack(track));
            EXPECT_FALSE(demuxer->IsEndOfTrack(track));
            SamplePtr first(demuxer->ReadSample(track));
            ASSERT_NE(nullptr, first);
            EXPECT_TRUE(first->stored);
            EXPECT_TRUE(first->isSync);
            EXPECT_GT(first->timing.durationTicks, 0u);
        }
    }
    {
        auto demuxer = OpenFixture("mp3_in_mp4.mp4");
        EXPECT_EQ(0, demuxer->SelectTrack(1));
        EXPECT_EQ(0, demuxer->SelectTrack(1));  // again: nothing changes
        SamplePtr first(demuxer->ReadSample(1));
        ASSERT_NE(nullptr, first);
        EXPECT_TRUE(first->isSync);
    }
    {
        auto demuxer = OpenFixture("h264_aac.mp4");
        EXPECT_EQ(-1, demuxer->SelectTrack(0));
        EXPECT_EQ(-1, demuxer->SelectTrack(3));
        EXPECT_TRUE(demuxer->IsEndOfTrack(1));  // not selected yet
        EXPECT_EQ(nullptr, demuxer->ReadSample(1));
        EXPECT_FALSE(demuxer->ReservedQuery());
    }
}

TEST(Mp4DemuxerTracks, Mpeg2AacIndicationIsReadLikeMpeg4Audio) {
    // audio_only.mp4 with its object type indication changed from 0x40
    // (MPEG-4 audio) to 0x67 (MPEG-2 AAC LC). The library does not expose the
    // indication, so the track reads as MPEG-4 audio: ID 0, profile from the
    // AudioSpecificConfig (AAC-LC: 1). Either ID decodes the same.
    std::vector<uint8_t> bytes = fixture::ReadFile(fixture::Path("audio_only.mp4"));
    const size_t esds = FindTag(bytes, "esds");
    ASSERT_NE(0u, esds);
    size_t indication = 0;  // DecoderConfigDescriptor: tag 0x04, length, then the indication
    for (size_t i = esds; i + 5 < bytes.size() && i < esds + 64; ++i) {
        if (bytes[i] == 0x04 && bytes[i + 1] == 0x80 && bytes[i + 5] == 0x40) {
            indication = i + 5;
            break;
        }
    }
    ASSERT_NE(0u, indication);
    bytes[indication] = 0x67;
    const TempFile file(bytes);
    QELMP4Demuxer demuxer;
    demuxer.SetPath(file.path);
    ASSERT_EQ(0, demuxer.Open());
    ASSERT_EQ(1u, demuxer.GetMediaInfo().audioTracks.size());
    ASSERT_EQ(0, demuxer.SelectTrack(1));
    SamplePtr sample(demuxer.ReadSample(1));
    ASSERT_NE(nullptr, sample);
    const std::vector<uint8_t> b = Bytes(*sample);
    EXPECT_EQ(0xFF, b[0]);
    EXPECT_EQ(0xF1, b[1]);
    EXPECT_EQ(1, b[2] >> 6);
}

// --- Samples ---------------------------------------------------------------

class Mp4DemuxerMain : public ::testing::Test {
protected:
    static constexpr uint32_t kVideo = 1;
    static constexpr uint32_t kAudio = 2;

    void SetUp() override {
        facts = fixture::LoadProbe("h264_aac");
        ASSERT_EQ(2u, facts.streams.size());
        ASSERT_EQ("h264", facts.streams[0].codecName);
        ASSERT_EQ("aac", facts.streams[1].codecName);
        demuxer = OpenFixture("h264_aac.mp4");
        ASSERT_EQ(0, demuxer->SelectTrack(kVideo));
        ASSERT_EQ(0, demuxer->SelectTrack(kAudio));
    }

    uint64_t Micros(uint32_t track, int64_t ticks) const {
        return fixture::Micros(ticks, facts.streams[track - 1].timescale);
    }

    void ExpectSample(uint32_t track, const fixture::PacketFact& want, const Sample& got) {
        EXPECT_EQ(Micros(track, want.dts), got.dts);
        EXPECT_EQ(Micros(track, want.pts), got.pts);
        EXPECT_EQ(want.key, got.isSync);
        EXPECT_EQ(track == kVideo ? Video : Audio, got.type);
    }

    fixture::ProbeFacts facts;
    std::unique_ptr<QELMP4Demuxer> demuxer;
};

TEST_F(Mp4DemuxerMain, EverySampleMatchesTheProbedTables) {
    for (uint32_t track : {kVideo, kAudio}) {
        SCOPED_TRACE(track);
        const auto want = facts.PacketsOf(int(track - 1));
        ASSERT_EQ(facts.counts[track - 1], want.size());
        const auto got = ReadAll(*demuxer, track);
        ASSERT_EQ(want.size(), got.size());
        EXPECT_EQ(0u, got[0]->dts);  // sample tables as stored: no edit list
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectSample(track, want[i], *got[i]);
            if (track == kAudio) {
                EXPECT_EQ(want[i].size + 7, got[i]->data.GetSize());
            }
        }
        // The video has B-frames: presentation differs from decode order.
        if (track == kVideo) {
            EXPECT_NE(got[1]->dts, got[1]->pts);
        }
    }
}

TEST_F(Mp4DemuxerMain, AacFramesCarryAnAdtsHeader) {
    const auto want = facts.PacketsOf(1);
    for (size_t i = 0; i < 5; ++i) {
        SamplePtr sample(demuxer->ReadSample(kAudio));
        ASSERT_NE(nullptr, sample);
        const std::vector<uint8_t> b = Bytes(*sample);
        ASSERT_EQ(want[i].size + 7, b.size());
        EXPECT_EQ(0xFF, b[0]);
        EXPECT_EQ(0xF1, b[1]);                          // sync, ID 0 (MPEG-4), layer 0, no CRC
        EXPECT_EQ(1, b[2] >> 6);                        // profile: AAC-LC
        EXPECT_EQ(4, (b[2] >> 2) & 0xF);                // 44 100 Hz
        EXPECT_EQ(2, ((b[2] & 1) << 2) | (b[3] >> 6));  // stereo
        const uint32_t frameLength = (uint32_t(b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
        EXPECT_EQ(b.size(), frameLength);
        EXPECT_EQ(0x7FFu, (uint32_t(b[5] & 0x1F) << 6) | (b[6] >> 2));  // buffer fullness
        EXPECT_EQ(0, b[6] & 3);                                         // one raw data block
    }
}

TEST_F(Mp4DemuxerMain, VideoIsAnnexBWithParameterSetsBeforeEveryIdr) {
    const auto want = facts.PacketsOf(0);
    const auto got = ReadAll(*demuxer, kVideo);
    ASSERT_EQ(want.size(), got.size());
    size_t idrCount = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<int> types;
        ASSERT_TRUE(NalTypes(Bytes(*got[i]), &types));
        const auto idr = std::find(types.begin(), types.end(), 5);
        if (!got[i]->isSync) {
            EXPECT_EQ(types.end(), idr);
            continue;
        }
        ++idrCount;
        ASSERT_NE(types.end(), idr);
        const auto sps = std::find(types.begin(), idr, 7);
        ASSERT_NE(idr, sps);
        EXPECT_NE(idr, std::find(sps, idr, 8));  // PPS after SPS, before the slice
    }
    const size_t keyFrames =
        size_t(std::count_if(want.begin(), want.end(), [](const auto& p) { return p.key; }));
    EXPECT_EQ(13u, keyFrames);  // a key frame every 2 s in 25.7 s
    EXPECT_EQ(keyFrames, idrCount);
}

struct SeekCase {
    const char* what;
    uint64_t timeUs;
};

TEST_F(Mp4DemuxerMain, SeekLandsOnTheFirstSampleAtOrAfterTheTime) {
    const SeekCase cases[] = {
        {"start", 0},
        {"one microsecond in", 1},
        {"exactly the second video frame", 40000},
        {"between frames (a B-frame follows)", 50000},
        {"just before a key frame", 7999999},
        {"segment 1", 10000000},
        {"segment 2", 20000000},
        {"inside the last second", 25000000},
    };
    for (uint32_t track : {kVideo, kAudio}) {
        const auto packets = facts.PacketsOf(int(track - 1));
        const uint32_t timescale = facts.streams[track - 1].timescale;
        for (const SeekCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on track " + std::to_string(track));
            // The time in media ticks, rounded half up.
            const int64_t ticks = int64_t(double(c.timeUs) * (timescale / 1000000.0) + 0.5);
            size_t expected = 0;
            while (expected < packets.size() && packets[expected].dts < ticks)
                ++expected;
            ASSERT_LT(expected, packets.size());
            ASSERT_EQ(0, demuxer->Seek(track, c.timeUs));
            EXPECT_FALSE(demuxer->IsEndOfTrack(track));
            for (size_t i = expected; i < expected + 3 && i < packets.size(); ++i) {
                SamplePtr sample(demuxer->ReadSample(track));
                ASSERT_NE(nullptr, sample);
                ExpectSample(track, packets[i], *sample);
            }
        }
    }
    // Landing on a frame that is not a key frame is allowed.
    ASSERT_EQ(0, demuxer->Seek(kVideo, 50000));
    SamplePtr sample(demuxer->ReadSample(kVideo));
    ASSERT_NE(nullptr, sample);
    EXPECT_FALSE(sample->isSync);
}

TEST_F(Mp4DemuxerMain, EndOfTrackAndSeekingPastTheEnd) {
    const auto video = facts.PacketsOf(0);
    const auto audio = facts.PacketsOf(1);
    const uint64_t lastVideoUs = Micros(kVideo, video.back().dts);
    const uint64_t lastAudioUs = Micros(kAudio, audio.back().dts);
    ASSERT_LT(lastVideoUs, lastAudioUs);

    // Seeking to the last sample leaves exactly one to read.
    ASSERT_EQ(0, demuxer->Seek(kVideo, lastVideoUs));
    SamplePtr last(demuxer->ReadSample(kVideo));
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(lastVideoUs, last->dts);
    EXPECT_TRUE(demuxer->IsEndOfTrack(kVideo));
    EXPECT_EQ(nullptr, demuxer->ReadSample(kVideo));
    EXPECT_EQ(nullptr, demuxer->ReadSample(kVideo));
    EXPECT_TRUE(demuxer->IsEndOfTrack(kVideo));

    // Past the end: -7, the track is at its end; a later good seek revives it.
    EXPECT_EQ(-7, demuxer->Seek(kVideo, lastVideoUs + 1000));
    EXPECT_TRUE(demuxer->IsEndOfTrack(kVideo));
    EXPECT_EQ(nullptr, demuxer->ReadSample(kVideo));
    EXPECT_EQ(0, demuxer->Seek(kVideo, 0));
    EXPECT_FALSE(demuxer->IsEndOfTrack(kVideo));

    // A seek moves its own track only: the video track seeking past its end
    // leaves the audio track where it was.
    for (int i = 0; i < 3; ++i)
        SamplePtr(demuxer->ReadSample(kAudio));
    EXPECT_EQ(-7, demuxer->Seek(kVideo, lastVideoUs + 1000));
    EXPECT_TRUE(demuxer->IsEndOfTrack(kVideo));
    SamplePtr fourth(demuxer->ReadSample(kAudio));
    ASSERT_NE(nullptr, fourth);
    ExpectSample(kAudio, audio[3], *fourth);

    EXPECT_EQ(0, demuxer->Seek(kVideo, 10000000));
    EXPECT_EQ(0, demuxer->Seek(kAudio, 10000000));
    EXPECT_FALSE(demuxer->IsEndOfTrack(kVideo));
    EXPECT_FALSE(demuxer->IsEndOfTrack(kAudio));
}

TEST(Mp4DemuxerTimes, OtherFixturesStartAtZeroAndMatchTheirFirstPackets) {
    for (const char* name : {"video_only", "audio_only", "two_aac_langs", "fragmented"}) {
        SCOPED_TRACE(name);
        const fixture::ProbeFacts facts = fixture::LoadProbe(name);
        auto demuxer = OpenFixture(std::string(name) + ".mp4");
        const MediaInfo info = demuxer->GetMediaInfo();
        std::vector<uint32_t> tracks;
        for (const auto& t : info.videoTracks)
            tracks.push_back(t.trackNumber);
        for (const auto& t : info.audioTracks)
            tracks.push_back(t.trackNumber);
        for (uint32_t track : tracks) {
            ASSERT_EQ(0, demuxer->SelectTrack(track));
            const auto packets = facts.PacketsOf(int(track - 1));
            const uint32_t timescale = facts.streams[track - 1].timescale;
            const auto got = ReadAll(*demuxer, track);
            ASSERT_EQ(facts.counts[track - 1], got.size());
            for (size_t i = 0; i < packets.size(); ++i) {
                EXPECT_EQ(fixture::Micros(packets[i].dts, timescale), got[i]->dts);
                EXPECT_EQ(fixture::Micros(packets[i].pts, timescale), got[i]->pts);
                EXPECT_EQ(packets[i].key, got[i]->isSync);
            }
        }
    }
}

TEST(Mp4DemuxerTimes, FragmentedFileSeeks) {
    const fixture::ProbeFacts facts = fixture::LoadProbe("fragmented");
    auto demuxer = OpenFixture("fragmented.mp4");
    ASSERT_EQ(0, demuxer->SelectTrack(1));
    // 2.02 s: just after the second fragment's key frame at 2.00 s.
    ASSERT_EQ(0, demuxer->Seek(1, 2020000));
    SamplePtr sample(demuxer->ReadSample(1));
    ASSERT_NE(nullptr, sample);
    EXPECT_EQ(2040000u, sample->dts);  // the next frame, 25 fps
    EXPECT_EQ(-7, demuxer->Seek(1, 60000000));
}

// --- Demuxers sharing one file -----------------------------------------------

// Demuxers of one file, opened through different spellings of its path, share
// one open file and index, yet each reads from its own position: reading in
// turns, one sample at a time, after seeks of their own, each gets what a
// demuxer alone gets. The fragmented file extends its index while it is read.
TEST(Mp4DemuxerSharing, DemuxersOfOneFileReadInTurnsAsAlone) {
    for (const char* name : {"h264_aac.mp4", "two_aac_langs.mp4", "fragmented.mp4"}) {
        SCOPED_TRACE(name);
        const size_t filesBefore = QELMP4Demuxer::OpenFileCount();
        std::vector<uint32_t> tracks;
        std::map<uint32_t, std::vector<SamplePtr>> alone;
        {
            auto demuxer = OpenFixture(name);
            const MediaInfo info = demuxer->GetMediaInfo();
            for (const auto& t : info.audioTracks)
                tracks.push_back(t.trackNumber);
            for (const auto& t : info.videoTracks)
                tracks.push_back(t.trackNumber);
            for (uint32_t track : tracks)
                ASSERT_EQ(0, demuxer->SelectTrack(track));
            for (uint32_t track : tracks)
                alone[track] = ReadAll(*demuxer, track);
        }
        EXPECT_EQ(filesBefore, QELMP4Demuxer::OpenFileCount());

        struct Reader {
            std::unique_ptr<QELMP4Demuxer> demuxer;
            std::map<uint32_t, size_t> next;  // index into `alone` of each track
        };
        const uint64_t seekTimes[] = {0, 2000000, 1500000, 0};  // reader 3 does not seek
        std::vector<Reader> readers;
        for (size_t r = 0; r < 4; ++r) {
            std::string spelling = fixture::Path(name);
            for (size_t i = 0; i < r; ++i)
                spelling.insert(spelling.rfind('/'), "/.");
            Reader reader{std::make_unique<QELMP4Demuxer>(), {}};
            reader.demuxer->SetPath(spelling);
            ASSERT_EQ(0, reader.demuxer->Open());
            EXPECT_EQ(spelling, reader.demuxer->GetMediaInfo().path);
            for (uint32_t track : tracks) {
                ASSERT_EQ(0, reader.demuxer->SelectTrack(track));
                size_t first = 0;
                if (r < 3) {
                    ASSERT_EQ(0, reader.demuxer->Seek(track, seekTimes[r]));
                    while (first < alone[track].size() && alone[track][first]->dts < seekTimes[r])
                        ++first;
                }
                reader.next[track] = first;
            }
            readers.push_back(std::move(reader));
        }
        EXPECT_EQ(filesBefore + 1, QELMP4Demuxer::OpenFileCount());
        for (const Reader& reader : readers)
            EXPECT_EQ(readers[0].demuxer->GetMovieId(), reader.demuxer->GetMovieId());
        EXPECT_FALSE(readers[0].demuxer->GetMovieId().IsEmpty());
        EXPECT_TRUE(QELMP4Demuxer().GetMovieId().IsEmpty());  // no file open: no movie

        for (bool any = true; any;) {
            any = false;
            for (size_t r = 0; r < readers.size(); ++r) {
                for (uint32_t track : tracks) {
                    size_t& next = readers[r].next[track];
                    const std::vector<SamplePtr>& want = alone[track];
                    SamplePtr got(readers[r].demuxer->ReadSample(track));
                    if (next == want.size()) {
                        EXPECT_EQ(nullptr, got) << "reader " << r << " track " << track;
                        continue;
                    }
                    ASSERT_NE(nullptr, got) << "reader " << r << " track " << track << " #" << next;
                    EXPECT_EQ(want[next]->dts, got->dts);
                    EXPECT_EQ(want[next]->pts, got->pts);
                    EXPECT_EQ(want[next]->isSync, got->isSync);
                    EXPECT_TRUE(Bytes(*want[next]) == Bytes(*got))
                        << "reader " << r << " track " << track << " #" << next;
                    ++next;
                    any = true;
                }
            }
        }
        readers.clear();
        EXPECT_EQ(filesBefore, QELMP4Demuxer::OpenFileCount());
    }
}

// --- Damaged and foreign input ---------------------------------------------

// Opens, selects every track and reads everything; must neither crash nor
// hang, and samples must stay within the file's size.
void Exercise(const std::string& path, size_t fileSize) {
    QELMP4Demuxer demuxer;
    demuxer.SetPath(path);
    if (demuxer.Open() != 0) {
        EXPECT_EQ(-1, demuxer.SelectTrack(1));
        EXPECT_EQ(nullptr, demuxer.ReadSample(1));
        return;
    }
    const MediaInfo info = demuxer.GetMediaInfo();
    for (uint32_t track = 1; track <= 4; ++track) {
        if (demuxer.SelectTrack(track) != 0)
            continue;
        for (const auto& sample : ReadAll(demuxer, track, 200000))
            EXPECT_LE(sample->data.GetSize(), fileSize + 7 + 4096);
        demuxer.Seek(track, 1000000);
        SamplePtr(demuxer.ReadSample(track));
    }
}

TEST(Mp4DemuxerRobustness, FilesThatDoNotOpen) {
    const TempFile empty({});
    const char* paths[] = {"not_mp4.mp4", "missing.mp4"};
    // Besides files that are not MP4: an empty name, URLs and protocol names
    // (only local files are opened), a directory and devices (only regular files).
    std::vector<std::string> all = {empty.path,
                                    "",
                                    "http://127.0.0.1:9/x.mp4",
                                    "file:" + fixture::Path("h264_aac.mp4"),
                                    "concat:" + fixture::Path("h264_aac.mp4"),
                                    QEL_FIXTURE_DIR,
                                    "/dev/zero",
                                    "/dev/null"};
    for (const char* p : paths)
        all.push_back(fixture::Path(p));
    for (const std::string& path : all) {
        SCOPED_TRACE(path);
        QELMP4Demuxer demuxer;
        demuxer.SetPath(path);
        EXPECT_EQ(-1, demuxer.Open());
        const MediaInfo info = demuxer.GetMediaInfo();
        EXPECT_EQ(path, info.path);
        EXPECT_EQ(path, info.location);
        EXPECT_EQ(0u, info.durationMs);
        EXPECT_EQ(0u, info.fileSize);
        EXPECT_TRUE(info.audioTracks.empty());
        EXPECT_TRUE(info.videoTracks.empty());
        EXPECT_EQ(-1, demuxer.SelectTrack(1));
        EXPECT_EQ(-1, demuxer.Seek(1, 0));
        EXPECT_TRUE(demuxer.IsEndOfTrack(1));
        EXPECT_EQ(nullptr, demuxer.ReadSample(1));
    }
}

TEST(Mp4DemuxerRobustness, TruncatedFileEndsEarly) {
    const fixture::ProbeFacts full = fixture::LoadProbe("h264_aac");
    auto demuxer = OpenFixture("truncated.mp4");
    // The index is whole, so the tracks are listed as in the full file.
    EXPECT_EQ(1u, demuxer->GetMediaInfo().videoTracks.size());
    ASSERT_EQ(0, demuxer->SelectTrack(1));
    ASSERT_EQ(0, demuxer->SelectTrack(2));
    for (uint32_t track : {1u, 2u}) {
        const auto got = ReadAll(*demuxer, track);
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), full.counts[track - 1]);
        // Only whole samples: the one cut by the end of the file is not handed out.
        const auto want = full.PacketsOf(int(track - 1));
        for (size_t i = 0; i < got.size() && track == 2; ++i)
            EXPECT_EQ(want[i].size + 7, got[i]->data.GetSize()) << i;
        EXPECT_TRUE(demuxer->IsEndOfTrack(track));
        EXPECT_EQ(nullptr, demuxer->ReadSample(track));
        // The index knows samples that the file no longer holds.
        const int32_t result = demuxer->Seek(track, 20000000);
        EXPECT_TRUE(result == -1 || result == -7) << result;
        EXPECT_EQ(nullptr, demuxer->ReadSample(track));
    }
}

TEST(Mp4DemuxerRobustness, BrokenDecoderConfigurationsAreRefused) {
    // avcC whose SPS length runs past the record.
    std::vector<uint8_t> video = fixture::ReadFile(fixture::Path("video_only.mp4"));
    const size_t avcC = FindTag(video, "avcC");
    ASSERT_NE(0u, avcC);
    video[avcC + 6] = 0xFF;  // SPS length, high byte
    // esds whose AudioSpecificConfig names object type 0.
    std::vector<uint8_t> audio = fixture::ReadFile(fixture::Path("audio_only.mp4"));
    const size_t esds = FindTag(audio, "esds");
    ASSERT_NE(0u, esds);
    size_t asc = 0;  // DecoderSpecificInfo tag 0x05, then its length
    for (size_t i = esds; i + 3 < audio.size() && i < esds + 64; ++i) {
        if (audio[i] == 0x05 && (audio[i + 1] == 2 || audio[i + 1] == 0x80)) {
            asc = i + (audio[i + 1] == 2 ? 2 : 5);
            break;
        }
    }
    ASSERT_NE(0u, asc);
    audio[asc] &= 0x07;  // object type bits -> 0

    for (const auto& bytes : {video, audio}) {
        const TempFile file(bytes);
        QELMP4Demuxer demuxer;
        demuxer.SetPath(file.path);
        if (demuxer.Open() != 0)
            continue;  // refused while opening: fine too
        EXPECT_EQ(-1, demuxer.SelectTrack(1));
        EXPECT_TRUE(demuxer.IsEndOfTrack(1));
        EXPECT_EQ(nullptr, demuxer.ReadSample(1));
    }
}

TEST(Mp4DemuxerRobustness, HugeSampleSizesStayBounded) {
    // The sixth sample claims 15 MiB, 1 GiB or 4 GiB in a 16 KiB file.
    for (uint32_t size : {0x00F00000u, 0x3FFFFFF0u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> file = fixture::ReadFile(fixture::Path("video_only.mp4"));
        const size_t stsz = FindTag(file, "stsz");
        ASSERT_NE(0u, stsz);
        // version/flags (4), sample_size (4), count (4), then one entry per sample.
        uint8_t* entry = &file[stsz + 12 + 4 * 5];
        for (int i = 0; i < 4; ++i)
            entry[i] = uint8_t(size >> (24 - 8 * i));
        const TempFile temp(file);
        Exercise(temp.path, file.size());

        QELMP4Demuxer demuxer;
        demuxer.SetPath(temp.path);
        if (demuxer.Open() != 0)
            continue;  // refused while reading the index: fine too
        ASSERT_EQ(0, demuxer.SelectTrack(1));
        const auto samples = ReadAll(demuxer, 1);
        EXPECT_GE(samples.size(), 5u);  // the samples before the broken one
        for (const auto& sample : samples)
            EXPECT_LE(sample->data.GetSize(), file.size());
    }
}

TEST(Mp4DemuxerRobustness, HugeEntryCountsInTheIndexAreRefused) {
    // Sample tables whose entry count claims a billion entries in a 200 KB file.
    struct Case {
        const char* box;
        size_t countAt;  // payload offset of the entry count
    } cases[] = {{"stsz", 8}, {"stts", 4}, {"stco", 4}, {"stsc", 4}, {"ctts", 4}, {"stss", 4}};
    const std::vector<uint8_t> original = fixture::ReadFile(fixture::Path("h264_aac.mp4"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        std::vector<uint8_t> bytes = original;
        const size_t payload = FindTag(bytes, c.box);
        ASSERT_NE(0u, payload);
        const uint8_t huge[] = {0x3F, 0xFF, 0xFF, 0xF0};
        std::copy(huge, huge + 4, &bytes[payload + c.countAt]);
        const TempFile file(bytes);
        Exercise(file.path, bytes.size());
    }
}

TEST(Mp4DemuxerRobustness, CorruptedIndexesNeitherCrashNorHang) {
    const std::vector<uint8_t> original = fixture::ReadFile(fixture::Path("h264_aac.mp4"));
    const size_t moovEnd = 21500;  // the index sits at the front of this file
    ASSERT_GT(original.size(), moovEnd);
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int variant = 0; variant < 40; ++variant) {
        SCOPED_TRACE(variant);
        std::vector<uint8_t> bytes = original;
        for (int flips = 0; flips < 8; ++flips)
            bytes[32 + next() % (moovEnd - 32)] ^= uint8_t(1u << (next() % 8));
        const TempFile temp(bytes);
        Exercise(temp.path, bytes.size());
    }
}

}  // namespace
