// Samples read straight from the file are exactly the samples the library's
// packet reader gives (times, sync flags, bytes), whatever the order in which
// the tracks are read and after seeks; the files and tracks that cannot be read
// straight that way are read through the library.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FixtureFacts.h"
#include "core/media/QELMP4Demuxer.h"
#include "tests/support/MadeMedia.h"

namespace {

struct ReadSample {
    uint32_t track = 0;
    uint64_t dts = 0;
    uint64_t pts = 0;
    bool sync = false;
    std::vector<uint8_t> bytes;

    bool operator==(const ReadSample& other) const {
        return track == other.track && dts == other.dts && pts == other.pts && sync == other.sync &&
               bytes == other.bytes;
    }
};

// How the tracks are read: in decode order across tracks (as a segment reads
// them), one track to its end before the next (one track far behind the
// other), or with seeks of all tracks and of one between short reads.
enum class Order { Interleaved, TrackAfterTrack, Seeking };

struct Reading {
    int32_t opened = -1;
    int directTracks = 0;  // selected tracks read straight from the file
    std::vector<ReadSample> samples;
};

class Reader {
public:
    explicit Reader(const std::string& path, Reading* reading) : reading(*reading) {
        demuxer.SetPath(path);
        reading->opened = demuxer.Open();
        if (reading->opened != 0)
            return;
        const MediaInfo info = demuxer.GetMediaInfo();
        durationUs = info.durationMs * 1000;
        // The codecs both readings carry: the library's reads H.264 and AAC only.
        for (const auto& track : info.videoTracks) {
            if (track.codec == "h264")
                Select(track.trackNumber);
        }
        for (const auto& track : info.audioTracks) {
            if (track.codec == "aac")
                Select(track.trackNumber);
        }
    }

    void Read(Order order) {
        switch (order) {
            case Order::Interleaved:
                Interleaved(100000);
                break;
            case Order::TrackAfterTrack:
                for (uint32_t track : tracks) {
                    while (Take(track)) {
                    }
                }
                break;
            case Order::Seeking:
                SeekAll(durationUs / 2);
                Interleaved(60);
                SeekAll(0);
                Interleaved(40);
                if (!tracks.empty())
                    demuxer.Seek(tracks.front(), durationUs / 3);
                for (uint32_t track : tracks) {
                    for (int i = 0; i < 15 && Take(track); ++i) {
                    }
                }
                SeekAll(durationUs);  // past the last window
                Interleaved(100000);
                break;
        }
    }

private:
    void Select(uint32_t track) {
        if (demuxer.SelectTrack(track) != 0)
            return;
        tracks.push_back(track);
        reading.directTracks += demuxer.IsReadDirectly(track) ? 1 : 0;
    }

    bool Take(uint32_t track) {
        if (demuxer.IsEndOfTrack(track))
            return false;
        std::unique_ptr<Sample> sample(demuxer.ReadSample(track));
        if (!sample)
            return false;
        Keep(track, *sample);
        return true;
    }

    void Keep(uint32_t track, const Sample& sample) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(sample.data.GetData());
        reading.samples.push_back({track, sample.dts, sample.pts, sample.isSync,
                                   std::vector<uint8_t>(bytes, bytes + sample.data.GetSize())});
    }

    void SeekAll(uint64_t timeUs) {
        pending.clear();
        for (uint32_t track : tracks)
            demuxer.Seek(track, timeUs);
    }

    // Hands out up to `count` samples, always the earliest in decode time of
    // the tracks' next ones.
    void Interleaved(int count) {
        for (int i = 0; i < count; ++i) {
            for (uint32_t track : tracks) {
                if (pending.count(track) == 0 && !demuxer.IsEndOfTrack(track)) {
                    std::unique_ptr<Sample> sample(demuxer.ReadSample(track));
                    if (sample)
                        pending[track] = std::move(sample);
                }
            }
            auto earliest = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (earliest == pending.end() || it->second->dts < earliest->second->dts)
                    earliest = it;
            }
            if (earliest == pending.end())
                return;
            Keep(earliest->first, *earliest->second);
            pending.erase(earliest);
        }
    }

    QELMP4Demuxer demuxer;
    Reading& reading;
    uint64_t durationUs = 0;
    std::vector<uint32_t> tracks;
    std::map<uint32_t, std::unique_ptr<Sample>> pending;
};

Reading ReadWith(const std::string& path, bool direct, Order order) {
    // Demuxers of one file share its opened movie: each reading opens the
    // file anew, with the way of reading chosen when it opens.
    QELMP4Demuxer::SetDirectReading(direct);
    Reading reading;
    {
        Reader reader(path, &reading);
        QELMP4Demuxer::SetDirectReading(true);
        if (reading.opened == 0)
            reader.Read(order);
    }
    return reading;
}

// Reads `path` both ways in every order and expects the same samples, with
// `directTracks` of its selected tracks read straight.
void ExpectSameSamples(const std::string& path, int directTracks) {
    for (Order order : {Order::Interleaved, Order::TrackAfterTrack, Order::Seeking}) {
        SCOPED_TRACE("order " + std::to_string(int(order)));
        const Reading library = ReadWith(path, false, order);
        const Reading direct = ReadWith(path, true, order);
        ASSERT_EQ(0, library.opened);
        ASSERT_EQ(0, direct.opened);
        EXPECT_EQ(0, library.directTracks);
        EXPECT_EQ(directTracks, direct.directTracks);
        EXPECT_FALSE(direct.samples.empty());
        ASSERT_EQ(library.samples.size(), direct.samples.size());
        for (size_t i = 0; i < library.samples.size(); ++i) {
            ASSERT_TRUE(library.samples[i] == direct.samples[i])
                << "sample " << i << " of track " << library.samples[i].track << ": dts "
                << library.samples[i].dts << "/" << direct.samples[i].dts << ", pts "
                << library.samples[i].pts << "/" << direct.samples[i].pts;
        }
    }
}

TEST(DirectReading, FixturesGiveTheLibrarysSamples) {
    const struct {
        const char* name;
        int directTracks;
    } cases[] = {
        {"h264_aac.mp4", 2},      {"audio_only.mp4", 1}, {"video_only.mp4", 1},
        {"two_aac_langs.mp4", 3}, {"hevc_aac.mp4", 1},  // the H.265 track: ours alone
        {"fragmented.mp4", 0},                          // samples in fragments: through the library
        {"truncated.mp4", 0},  // samples past the file's end: through the library
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ExpectSameSamples(fixture::Path(test.name), test.directTracks);
    }
    // A damaged file (found by fuzzing) whose video samples run past its end
    // while its audio samples are whole: the library's reader ends the audio
    // at the first video sample it cannot read, so both tracks go through it.
    ExpectSameSamples(std::string(QEL_SOURCE_DIR) + "/fuzz/corpus/mp4/one_track_past_the_end.mp4",
                      0);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

// Files whose composition offset table the library reads by rules of its own:
// the main fixture with its ctts changed in place.
TEST(DirectReading, CompositionTablesAreReadByTheLibrarysRules) {
    const std::vector<uint8_t> original = FileBytes(fixture::Path("h264_aac.mp4"));
    const uint8_t tag[] = {'c', 't', 't', 's'};
    const auto found = std::search(original.begin(), original.end(), tag, tag + 4);
    ASSERT_NE(found, original.end());
    const size_t table = size_t(found - original.begin()) + 8;  // version and flags
    const uint32_t entries = Be32(&original[table]);
    ASSERT_GE(entries, 6u);
    auto entry = [&](std::vector<uint8_t>& bytes, uint32_t index) {
        return &bytes[table + 4 + index * 8];
    };
    const struct {
        const char* name;
        void (*change)(uint8_t* firstEntry, uint8_t* lastEntry, uint8_t* entryCount);
        int directTracks;
    } cases[] = {
        // An offset beyond 2^28: the library drops the table, samples are
        // presented at their decode times.
        {"huge offset", [](uint8_t* first, uint8_t*, uint8_t*) { PutBe32(first + 4, 1u << 29); },
         2},
        // A huge offset in one of the last two entries is kept.
        {"huge last offset", [](uint8_t*, uint8_t* last, uint8_t*) { PutBe32(last + 4, 1u << 29); },
         2},
        // Negative offsets move decode times back, except in the last two entries.
        {"negative offset",
         [](uint8_t* first, uint8_t*, uint8_t*) { PutBe32(first + 4, uint32_t(-2048)); }, 2},
        {"negative last offset",
         [](uint8_t*, uint8_t* last, uint8_t*) { PutBe32(last + 4, uint32_t(-4096)); }, 2},
        // An entry of no samples is skipped; the table then covers fewer
        // samples than the index, which only the library reads (and with it
        // the file's other track).
        {"empty entry", [](uint8_t* first, uint8_t*, uint8_t*) { PutBe32(first, 0); }, 0},
        {"short table", [](uint8_t*, uint8_t*, uint8_t* count) { PutBe32(count, Be32(count) - 1); },
         0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<uint8_t> bytes = original;
        test.change(entry(bytes, 0), entry(bytes, entries - 1), &bytes[table]);
        char name[] = "/tmp/qel_ctts_XXXXXX";
        const int descriptor = mkstemp(name);
        ASSERT_GE(descriptor, 0);
        close(descriptor);
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ExpectSameSamples(name, test.directTracks);
        std::remove(name);
    }
}

// B-frames stored with negative composition offsets (ctts version 1), and an
// open GOP.
TEST(DirectReading, MadeFilesGiveTheLibrarysSamples) {
    const std::string video = " -f lavfi -i testsrc2=size=160x90:rate=25:duration=3";
    const std::string audio = " -f lavfi -i sine=frequency=440:duration=3";
    const std::string x264 = " -c:v libx264 -pix_fmt yuv420p -preset fast -crf 40 -threads 1";
    const std::string aac = " -c:a aac -b:a 32k";
    const struct {
        const char* name;
        std::string arguments;
        int directTracks;
    } cases[] = {
        {"negative_cts.mp4",
         video + audio + x264 + aac + " -bf 2 -g 50 -movflags +negative_cts_offsets", 2},
        {"open_gop.mp4", video + x264 + " -bf 2 -x264-params open_gop=1:keyint=30:min-keyint=30",
         1},
        // QuickTime sound descriptions carry the esds inside a wave box.
        {"quicktime.mov", video + audio + x264 + aac + " -f mov", 2},
        {"two_languages.mp4",
         video + audio + " -f lavfi -i sine=frequency=660:duration=3 -map 0 -map 1 -map 2" + x264 +
             aac + " -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra",
         3},
        {"mono_22k.mp4", video + audio + x264 + aac + " -ar 22050 -ac 1", 2},
        // Many small chunks: a chunk per sample.
        {"small_chunks.mp4", video + audio + x264 + aac + " -movflags +faststart -chunk_duration 1",
         2},
        // Large frames of a track that is not read (MPEG-4 part 2) between
        // the samples of the tracks that are: runs that start at one track's
        // sample end before the next of the other.
        {"unread_track_between.mp4",
         video + audio +
             " -f lavfi -i testsrc=size=640x360:rate=25:duration=3 -map 0 -map 1 -map 2" + x264 +
             aac + " -c:v:1 mpeg4 -q:v:1 1",
         2},
        // Samples in fragments are read through libavformat.
        {"fragments.mp4",
         video + audio + x264 + aac + " -frag_duration 1000000 -movflags +frag_keyframe+empty_moov",
         0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TestMedia::MadeMedia made(test.name, test.arguments);
        ASSERT_TRUE(made.Made()) << made.Output();
        ExpectSameSamples(made.Path(), test.directTracks);
    }
}

}  // namespace
