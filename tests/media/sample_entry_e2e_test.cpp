// Our reading of sample descriptions and track languages against
// libavformat's, track by track: the fixtures, files made with ffmpeg here,
// and copies of those with one field patched or their stsd rewritten. For
// every description we accept, its type, CarriesAac and decoder
// configuration must be libavformat's codec_tag, codec_id and extradata; a
// file that libavformat refuses must hold one we refuse. Mp4LanguageName of
// each mdhd code must be libavformat's "language".

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "FixtureFacts.h"
#include "LibavformatView.h"
#include "SampleEntryCases.h"
#include "core/media/Mp4Box.h"
#include "core/media/Mp4Language.h"
#include "core/media/Mp4SampleEntry.h"
#include "tests/support/MadeMedia.h"

namespace {

using namespace Media;
using namespace SampleEntryBytes;

// Where one track's boxes lie in a file held in memory.
struct TrackView {
    std::vector<size_t> path;  // header offsets of moov, trak, mdia, minf, stbl, stsd
    // Its payload stays null when a box on the way to stsd is missing. Users of the track test for
    // that before they parse it.
    Box stsd;
    size_t languageAt = 0;  // offset of the mdhd language field, 0 without one
};

// Steps back over a header of 4 size bytes and 4 type bytes. A box with a 64-bit size has a
// 16-byte header, so the result would then be the offset of that long size; WithStsd checks the
// size it finds there before patching.
size_t HeaderAt(const Bytes& file, const Box& box) {
    return size_t(box.payload - file.data()) - 8;
}

// Walks down from `parent` one type at a time and adds each box's header offset to the path, which
// the caller has already started with moov and trak. On a missing box it returns false with the
// path cut short and the stsd field untouched.
bool FindAlong(const Bytes& file, Box parent, std::initializer_list<uint32_t> types,
               TrackView* track) {
    for (uint32_t type : types) {
        Box child;
        if (!FindChild(parent, type, &child))
            return false;
        track->path.push_back(HeaderAt(file, child));
        parent = child;
    }
    track->stsd = parent;
    return true;
}

// The tracks of the file's moov box, in order; `moovAfterMdat` tells whether
// its size may change without moving the samples.
std::vector<TrackView> ReadTracks(const Bytes& file, bool* moovAfterMdat = nullptr) {
    std::vector<TrackView> tracks;
    BoxIterator top(file.data(), file.size());
    Box box;
    bool mdatSeen = false;
    while (top.Next(&box)) {
        // Updated before the moov test below, so the flag is true only when an mdat box came
        // earlier in the file. Without a moov box the caller's own initial value stays.
        mdatSeen |= box.type == FourCc("mdat");
        if (box.type != FourCc("moov"))
            continue;
        if (moovAfterMdat != nullptr)
            *moovAfterMdat = mdatSeen;
        BoxIterator children(box);
        Box trak;
        while (children.Next(&trak)) {
            if (trak.type != FourCc("trak"))
                continue;
            TrackView track;
            track.path = {HeaderAt(file, box), HeaderAt(file, trak)};
            Box mdia, mdhd;
            if (FindChild(trak, FourCc("mdia"), &mdia) && FindChild(mdia, FourCc("mdhd"), &mdhd) &&
                mdhd.size > 0) {
                // version and flags, then times, timescale and duration (4 or 8 bytes each)
                const size_t at = mdhd.payload[0] == 1 ? 32 : 20;
                // Both language bytes must lie in the box: 4 + 4 * 4 = 20 bytes precede them in
                // version 0, which needs 22 in all, and 4 + 8 + 8 + 4 + 8 = 32 in version 1, which
                // needs 34. In a shorter box the offset stays 0 and Compare skips the language.
                if (mdhd.size >= at + 2)
                    track.languageAt = size_t(mdhd.payload - file.data()) + at;
            }
            // A track without a full chain of boxes is still added, with an empty stsd, so that
            // the index of a track keeps matching the index of libavformat's stream.
            if (!FindAlong(file, trak,
                           {FourCc("mdia"), FourCc("minf"), FourCc("stbl"), FourCc("stsd")},
                           &track))
                track.stsd = Box();
            tracks.push_back(track);
        }
        break;
    }
    return tracks;
}

// Big-endian, as the fields of MP4 boxes are. There is no bounds check here; ReadTracks sets a
// language offset only when two bytes are there.
uint16_t U16At(const Bytes& file, size_t at) {
    return uint16_t(file[at] << 8 | file[at + 1]);
}

// Summed over the Compare calls of one test. Compare lets a description that we refuse pass, so
// the tests check these totals to prove that enough was really compared.
struct Tally {
    int accepted = 0;  // descriptions read and compared
    int aac = 0;       // of which CarriesAac
    int refusedFiles = 0;
};

// Parses each track with our reader first, then holds the results against libavformat's view of
// the same bytes. The fatal assertion inside leaves only this function, so loops that call it must
// look at HasFailure themselves.
void Compare(const Bytes& file, Tally* tally) {
    const LibavformatView::FileView libav = LibavformatView::Read(file);
    const std::vector<TrackView> tracks = ReadTracks(file);
    std::vector<SampleEntry> entries(tracks.size());
    std::vector<bool> read(tracks.size());
    bool anyRefused = false;
    for (size_t i = 0; i < tracks.size(); ++i) {
        read[i] = tracks[i].stsd.payload != nullptr &&
                  ParseSampleDescriptions(tracks[i].stsd, &entries[i]);
        // One refused track is enough to explain a refusal by libavformat, which judges the file
        // as a whole. A file in which we find no tracks leaves this false, and then a refusal
        // counts as a failure.
        anyRefused |= !read[i];
    }
    if (!libav.opened) {
        ++tally->refusedFiles;
        EXPECT_TRUE(anyRefused) << "libavformat refuses a file whose descriptions we read";
        return;
    }
    // Fatal because the loop below indexes both lists with the same number.
    ASSERT_EQ(tracks.size(), libav.streams.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        const LibavformatView::StreamView& stream = libav.streams[i];
        // Stands before the test of `read`, so the language is compared even for a track whose
        // descriptions we refuse.
        if (tracks[i].languageAt > 0) {
            EXPECT_EQ(stream.language, Mp4LanguageName(U16At(file, tracks[i].languageAt)));
        }
        // Refusing what libavformat accepts is allowed; such a track just adds nothing to the
        // tally.
        if (!read[i])
            continue;
        const SampleEntry& entry = entries[i];
        ++tally->accepted;
        EXPECT_EQ(stream.tag, entry.type);
        if (entry.type == FourCc("mp4a")) {
            const bool aac = CarriesAac(entry);
            tally->aac += aac;
            // Checked in both directions: AAC that we miss fails as much as another codec that we
            // take for AAC. The configuration is compared only when it is AAC.
            EXPECT_EQ(stream.codec == AV_CODEC_ID_AAC, aac) << avcodec_get_name(stream.codec);
            if (aac) {
                EXPECT_EQ(stream.extradata, entry.decoderConfig);
            }
        } else if (entry.type == FourCc("avc1")) {
            EXPECT_EQ(AV_CODEC_ID_H264, stream.codec);
            EXPECT_EQ(stream.extradata, entry.decoderConfig);
        }
    }
}

// `file` with the stsd payload of track `track` replaced by `payload`.
Bytes WithStsd(const Bytes& file, size_t track, const Bytes& payload) {
    // Chunk offsets in the sample tables count from the start of the file. A moov box of another
    // size in front of mdat would move the samples away from them, so only files with moov behind
    // mdat are accepted.
    bool moovAfterMdat = false;
    const std::vector<TrackView> tracks = ReadTracks(file, &moovAfterMdat);
    EXPECT_TRUE(moovAfterMdat) << "the samples would move";
    EXPECT_LT(track, tracks.size());
    // The expectations above do not stop the function, so the same conditions are tested again
    // before indexing. The caller then gets an empty file.
    if (!moovAfterMdat || track >= tracks.size() || tracks[track].stsd.payload == nullptr)
        return {};
    const Box& stsd = tracks[track].stsd;
    const size_t from = size_t(stsd.payload - file.data());
    Bytes out(file.begin(), file.begin() + ptrdiff_t(from));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), file.begin() + ptrdiff_t(from + stsd.size), file.end());
    // Unsigned on purpose of the sum below: a payload that shrinks from 100 to 90 bytes gives 2^32
    // - 10, and adding that to a box size of 500 wraps round to 490.
    const uint32_t delta = uint32_t(payload.size() - stsd.size);
    // The new bytes lie inside all six boxes of the path, stsd included, so each size changes by
    // the same delta. Their headers lie before the replaced payload, so offsets taken from `file`
    // still hold in `out`.
    for (size_t at : tracks[track].path) {
        uint32_t size = uint32_t(out[at]) << 24 | uint32_t(out[at + 1]) << 16 |
                        uint32_t(out[at + 2]) << 8 | out[at + 3];
        EXPECT_GT(size, 1u) << "a box with a 64-bit size or to the end";
        size += delta;
        for (int i = 0; i < 4; ++i)
            out[at + size_t(i)] = uint8_t(size >> (24 - 8 * i));
    }
    return out;
}

// The two base files are encoded once and shared by the tests. Tests that patch bytes do so in a
// copy, so no test depends on what another one wrote.
class SampleEntryE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_QUIET);  // damaged files on purpose
        // Without the faststart option ffmpeg writes moov behind mdat, which WithStsd needs.
        const char* audio = "-f lavfi -i sine=frequency=440:duration=0.3 -c:a aac -b:a 32k";
        aacMp4 = Make("aac.mp4", audio);
        h264Mp4 = Make("h264.mp4",
                       "-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -c:v libx264 "
                       "-preset ultrafast");
    }

    // When ffmpeg fails, the test is marked as failed and an empty file is returned.
    static Bytes Make(const std::string& name, const std::string& arguments) {
        TestMedia::MadeMedia made(name, arguments);
        EXPECT_TRUE(made.Made()) << made.Output();
        return made.Made() ? fixture::ReadFile(made.Path()) : Bytes();
    }

    // The track of `file` of this type, as an index.
    static size_t TrackOf(const Bytes& file, uint32_t type) {
        // Finds the track with the parser under test, so a description that it refuses is passed
        // over as if it were not there.
        const std::vector<TrackView> tracks = ReadTracks(file);
        for (size_t i = 0; i < tracks.size(); ++i) {
            SampleEntry entry;
            if (tracks[i].stsd.payload != nullptr &&
                ParseSampleDescriptions(tracks[i].stsd, &entry) && entry.type == type)
                return i;
        }
        ADD_FAILURE() << "no such track";
        return 0;
    }

    // Offset of the esds payload of the first audio track of ffmpeg's AAC
    // file, whose descriptor lengths it writes in 4 bytes.
    static size_t EsdsAt(const Bytes& file) {
        const TrackView track = ReadTracks(file).at(TrackOf(file, FourCc("mp4a")));
        const uint8_t* stsd = track.stsd.payload;
        const uint8_t esds[] = {'e', 's', 'd', 's'};
        // The search finds the box type, and the 4 added to it leads to the payload behind. The
        // offsets checked below count from there: 4 bytes of version and flags, then tag 0x03 with
        // 4 length bytes and 3 bytes of ID and flags, which puts tag 0x04 at 12.
        const uint8_t* found =
            std::search(stsd, stsd + track.stsd.size, esds, esds + sizeof esds) + 4;
        const size_t at = size_t(found - file.data());
        EXPECT_EQ(0x03, file.at(at + 4));   // ES_Descriptor
        EXPECT_EQ(0x04, file.at(at + 12));  // DecoderConfigDescriptor
        EXPECT_EQ(0x05, file.at(at + 30));  // DecSpecificInfo
        return at;
    }

    static Bytes aacMp4;
    static Bytes h264Mp4;
};

Bytes SampleEntryE2E::aacMp4;
Bytes SampleEntryE2E::h264Mp4;

TEST_F(SampleEntryE2E, FixturesAgree) {
    Tally tally;
    for (const char* name :
         {"audio_only.mp4", "fragmented.mp4", "h264_aac.mp4", "hevc_aac.mp4", "mp3_in_mp4.mp4",
          "truncated.mp4", "two_aac_langs.mp4", "video_only.mp4"}) {
        SCOPED_TRACE(name);
        Compare(fixture::ReadFile(fixture::Path(name)), &tally);
    }
    // Exact totals, because Compare alone would also pass if we began to refuse some of these
    // descriptions.
    EXPECT_EQ(15, tally.accepted);
    EXPECT_EQ(7, tally.aac);
}

TEST_F(SampleEntryE2E, FilesMadeByFfmpegAgree) {
    const struct {
        const char* name;
        const char* arguments;
    } made[] = {
        {"aac.mov", "-f lavfi -i sine=duration=0.3 -c:a aac"},  // version 1, esds in wave
        {"aac_8ch.mov", "-f lavfi -i sine=sample_rate=96000:duration=0.3 -ac 8 -c:a aac"},  // v2
        {"mp3.mp4", "-f lavfi -i sine=duration=0.3 -c:a libmp3lame"},
        {"mp2.mp4", "-f lavfi -i sine=duration=0.3 -c:a mp2"},
        {"h264.mov", "-f lavfi -i testsrc2=size=64x48:duration=0.3 -c:v libx264 -preset ultrafast"},
        {"langs.mov",  // Macintosh codes in mov
         "-f lavfi -i sine=duration=0.3 -f lavfi -i sine=duration=0.3 -map 0 -map 1 -c:a aac "
         "-metadata:s:a:0 language=fra -metadata:s:a:1 language=jpn"},
        {"langs.mp4",
         "-f lavfi -i sine=duration=0.3 -f lavfi -i sine=duration=0.3 -map 0 -map 1 -c:a aac "
         "-metadata:s:a:0 language=deu -metadata:s:a:1 language=zho"},
    };
    Tally tally;
    Compare(aacMp4, &tally);
    Compare(h264Mp4, &tally);
    for (const auto& file : made) {
        SCOPED_TRACE(file.name);
        Compare(Make(file.name, file.arguments), &tally);
    }
    EXPECT_EQ(0, tally.refusedFiles);
    // The two base files give one description each, the five files with one track another five,
    // and the two language files two each: 2 + 5 + 4 = 11. Without the two MP3 and MP2 files and
    // the two H.264 files, 7 are AAC.
    EXPECT_EQ(11, tally.accepted);
    EXPECT_EQ(7, tally.aac);
}

TEST_F(SampleEntryE2E, EveryObjectTypeIndicationAgrees) {
    Bytes file = aacMp4;
    // The DecoderConfigDescriptor tag is at 12 and its length takes 4 bytes, so its first field,
    // the object type, is at 12 + 1 + 4 = 17.
    const size_t objectTypeAt = EsdsAt(file) + 17;
    Tally tally;
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE("object type " + std::to_string(value));
        file[objectTypeAt] = uint8_t(value);
        Compare(file, &tally);
    }
    // A file that libavformat refuses is not counted as accepted, so this also shows that no value
    // makes either side give up.
    EXPECT_EQ(256, tally.accepted);
    EXPECT_EQ(256 - 42, tally.aac);  // the codecs of their own
}

TEST_F(SampleEntryE2E, EveryLeadingAudioSpecificConfigWordAgrees) {
    Bytes file = aacMp4;
    // The DecSpecificInfo tag at 30 and its 4 length bytes put the configuration at 35.
    const size_t configAt = EsdsAt(file) + 35;
    Tally tally;
    // The two bytes hold 5 bits of object type, 4 of frequency index, 4 of channel configuration
    // and 3 more. 0x1210, for example, is type 2, index 4, 2 channels. The rest of the
    // configuration stays as ffmpeg wrote it.
    for (int word = 0; word < 0x10000; ++word) {
        file[configAt] = uint8_t(word >> 8);
        file[configAt + 1] = uint8_t(word);
        Compare(file, &tally);
        // Stops at the first mismatch, so that one fault does not fill the log with thousands of
        // repeats, and names the word that caused it.
        if (HasFailure()) {
            ADD_FAILURE() << "AudioSpecificConfig starting " << std::hex << word;
            break;
        }
    }
    // Lower bounds on both outcomes, so that the loop cannot pass by meeting only readable or only
    // refused files.
    EXPECT_GT(tally.accepted, 50000);
    EXPECT_GT(tally.refusedFiles, 5000);
}

TEST_F(SampleEntryE2E, RandomAudioSpecificConfigsAgree) {
    const size_t track = TrackOf(aacMp4, FourCc("mp4a"));
    // A fixed seed gives the same configurations on every run, so the index reported on failure is
    // enough to reproduce one.
    std::mt19937 random(20240601);
    Tally tally;
    for (int i = 0; i < 3000; ++i) {
        Bytes config(1 + random() % 12);
        for (uint8_t& byte : config)
            byte = uint8_t(random());
        // The object type is the top 5 bits of the first byte, and the low 3 bits stay random.
        // With i = 0 it becomes 5 (0x28 to 0x2F), with i = 2 it becomes 29 (0xE8 to 0xEF), and odd
        // rounds keep a fully random byte.
        if (i % 2 == 0)  // explicit HE-AAC or PS, which read a second object type
            config[0] = uint8_t((i % 4 == 0 ? 5 : 29) << 3 | (config[0] & 7));
        const Bytes entry = BoxOf("mp4a", Cat({SoundFields(0), BoxOf("esds", AacEsds(config))}));
        Compare(WithStsd(aacMp4, track, Stsd({entry})), &tally);
        if (HasFailure()) {
            ADD_FAILURE() << "at config " << i;
            break;
        }
    }
    EXPECT_GT(tally.accepted, 1500);
}

TEST_F(SampleEntryE2E, WrittenLayoutsAgree) {
    Tally tally;
    int accepted = 0;
    for (const EntryCase& c : EntryCases()) {
        SCOPED_TRACE(c.what);
        // Only the stsd is replaced, while the handler and media header stay those of the base
        // file. A video entry therefore goes into the H.264 file's track and any other into the
        // AAC file's.
        const bool visual = c.type == FourCc("avc1") || c.type == FourCc("hvc1");
        const Bytes& base = visual ? h264Mp4 : aacMp4;
        const size_t track = TrackOf(base, visual ? FourCc("avc1") : FourCc("mp4a"));
        Compare(WithStsd(base, track, c.stsd), &tally);
        accepted += c.ok;
    }
    // Compare counts a description only if libavformat opened the file too, so a case marked as
    // readable that libavformat refuses shows here.
    EXPECT_EQ(accepted, tally.accepted);
}

TEST_F(SampleEntryE2E, EveryLanguageCodeAgrees) {
    Bytes file = aacMp4;
    const TrackView track = ReadTracks(file).at(TrackOf(file, FourCc("mp4a")));
    // An offset of 0 means no language field, and the loop would then overwrite the first bytes of
    // the file.
    ASSERT_GT(track.languageAt, 0u);
    Tally tally;
    // Covers packed codes, three letters of 5 bits each ("eng" is 5, 14, 7, or 0x15C7), as well as
    // Macintosh codes and values that are neither.
    for (int code = 0; code < 0x10000; ++code) {
        file[track.languageAt] = uint8_t(code >> 8);
        file[track.languageAt + 1] = uint8_t(code);
        Compare(file, &tally);
        if (HasFailure()) {
            ADD_FAILURE() << "language code " << std::hex << code;
            break;
        }
    }
    EXPECT_EQ(0x10000, tally.accepted);
}

}  // namespace
