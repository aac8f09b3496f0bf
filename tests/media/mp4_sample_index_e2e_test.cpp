// The sample index of every track against libavformat's own index of the
// same file (opened with ignore_editlist=1, as the demuxer opens it): the
// committed fixtures, files made with ffmpeg here, and the main fixture with
// tables changed in place.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "FixtureFacts.h"
#include "SampleTableWalk.h"
#include "core/media/Mp4SampleIndex.h"
#include "tests/support/MadeMedia.h"

namespace {

using Media::SampleIndex;

// 4,194,304 samples, the same limit for each Build call here. The generated files run four
// seconds, a few hundred samples per track, so the limit does not decide their results.
constexpr uint64_t kMaxSamples = 1 << 22;

// What libavformat tells of one stream: its index, and pts - dts of each
// packet its reader gives, in order.
struct LibraryTrack {
    // Copies, so they stay valid after ReadWithLibrary has closed the context they came from.
    std::vector<AVIndexEntry> entries;
    // Element i belongs to entries[i] only when both lists have the same length, which
    // FirstDifference checks before pairing them.
    std::vector<int64_t> presentationOffsets;
};

// avformat_close_input takes the address of the pointer and nulls it. Here that is the deleter's
// own parameter, so the unique_ptr is not disturbed.
struct ContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Gives one element per stream in libavformat's order, or an empty vector when the file does not
// open. ExpectSameAsLibrary notices the empty vector because its size differs from the number of
// tracks walked.
std::vector<LibraryTrack> ReadWithLibrary(const std::string& path) {
    std::vector<LibraryTrack> tracks;
    AVFormatContext* opened = nullptr;
    AVDictionary* options = nullptr;
    // Without this option the mov demuxer applies the edit list to its index, which changes
    // entries and timestamps. The comparison needs the sample tables as they are stored.
    av_dict_set(&options, "ignore_editlist", "1", 0);
    const int result = avformat_open_input(&opened, path.c_str(), nullptr, &options);
    // avformat_open_input leaves a dictionary of the options it did not use. It has to be freed
    // whether or not the open succeeded, so this comes before the check.
    av_dict_free(&options);
    if (result < 0)
        return tracks;
    // Ownership is taken only after success: on failure avformat_open_input has already freed the
    // context.
    std::unique_ptr<AVFormatContext, ContextCloser> context(opened);
    tracks.resize(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const int count = avformat_index_get_entries_count(context->streams[i]);
        // The entry is copied at once, because the returned pointer is only good until the next
        // call that takes the stream or its context.
        for (int e = 0; e < count; ++e)
            tracks[i].entries.push_back(*avformat_index_get_entry(context->streams[i], e));
    }
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    // End of file and a read error both end the loop. A read that stops early leaves fewer offsets
    // than entries, which FirstDifference reports as a packet count.
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        // Keeping only the difference cancels any start offset that pts and dts share.
        tracks[size_t(packet->stream_index)].presentationOffsets.push_back(packet->pts -
                                                                           packet->dts);
        // The packet is reused, so the reference to its data must be dropped before the next read.
        av_packet_unref(packet.get());
    }
    return tracks;
}

// The first difference between `index` and libavformat's reading; empty when
// there is none.
std::string FirstDifference(const SampleIndex& index, const LibraryTrack& library) {
    // Equal counts keep the lookups by i below in range. When both are zero the loop does not run
    // and entries[0] is not touched.
    if (index.Count() != library.entries.size())
        return "entries " + std::to_string(library.entries.size()) + ", index " +
               std::to_string(index.Count());
    if (library.presentationOffsets.size() != library.entries.size())
        return "packets " + std::to_string(library.presentationOffsets.size());
    // File offsets come from the cursor, everything else is looked up by sample number. The loop
    // header advances both together, so the cursor stands at sample i in the body. Advance is also
    // called once from the last sample.
    SampleIndex::Cursor cursor = index.CursorAt(0);
    for (uint32_t i = 0; i < index.Count(); ++i, index.Advance(&cursor)) {
        const AVIndexEntry& entry = library.entries[i];
        const std::string at = "sample " + std::to_string(i) + ": ";
        if (uint64_t(entry.pos) != cursor.offset || uint32_t(entry.size) != index.Size(i))
            return at + "pos " + std::to_string(entry.pos) + "/" + std::to_string(cursor.offset) +
                   ", size " + std::to_string(entry.size) + "/" + std::to_string(index.Size(i));
        // Library timestamps are taken relative to the first one, so DecodeTime must start at 0.
        // With timestamps -1024 and 0, for example, the index has to give 0 and 1024.
        if (entry.timestamp - library.entries[0].timestamp != index.DecodeTime(i))
            return at + "dts " + std::to_string(entry.timestamp) + "/" +
                   std::to_string(index.DecodeTime(i));
        // Only the key frame bit counts; other flags on the entry are ignored.
        if (((entry.flags & AVINDEX_KEYFRAME) != 0) != index.IsSync(i))
            return at + "key frame flag";
        // Unlike the decode times, this is compared as an absolute value, so a shift that
        // libavformat adds to the whole track must appear in the index too.
        if (library.presentationOffsets[i] != index.PresentationOffset(i))
            return at + "pts - dts " + std::to_string(library.presentationOffsets[i]) + "/" +
                   std::to_string(index.PresentationOffset(i));
    }
    return "";
}

// Indexes every track of `path`, expects `wantIndexed` of them built and
// each of those to give what libavformat gives; returns the refusals.
std::string ExpectSameAsLibrary(const std::string& path, int wantIndexed) {
    // The walked boxes point into these bytes, so the vector has to outlive the tables built from
    // it.
    const std::vector<uint8_t> bytes = fixture::ReadFile(path);
    const TestMedia::MovieTables movie = TestMedia::WalkSampleTables(bytes);
    const std::vector<LibraryTrack> library = ReadWithLibrary(path);
    // These are EXPECT checks because ASSERT cannot be used in a function that returns a value.
    // The loop below is therefore bounded by both track lists.
    EXPECT_TRUE(movie.found);
    EXPECT_FALSE(movie.fragmented);
    EXPECT_EQ(library.size(), movie.tracks.size());
    std::string refusals;
    int indexed = 0;
    for (size_t i = 0; i < movie.tracks.size() && i < library.size(); ++i) {
        std::string why;
        // A null result is a refusal, with the reason in `why`. The file size goes in so that
        // samples past the end can be refused, as in the truncated fixture.
        const auto index =
            SampleIndex::Build(movie.tracks[i], int64_t(bytes.size()), kMaxSamples, &why);
        if (!index) {
            refusals += "track " + std::to_string(i) + ": " + why + "; ";
            continue;
        }
        ++indexed;
        EXPECT_EQ("", FirstDifference(*index, library[i])) << "track " << i;
    }
    EXPECT_EQ(wantIndexed, indexed) << refusals;
    return refusals;
}

TEST(SampleIndexAgainstLibrary, FixturesGiveTheLibrarysIndex) {
    const struct {
        const char* name;
        int indexed;
    } cases[] =
        {
            {"h264_aac.mp4", 2},      {"audio_only.mp4", 1}, {"video_only.mp4", 1},
            {"two_aac_langs.mp4", 3}, {"hevc_aac.mp4", 2},   {"mp3_in_mp4.mp4", 2},
            {"truncated.mp4", 0},  // samples past the end of the file
        };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ExpectSameAsLibrary(fixture::Path(test.name), test.indexed);
    }
    // Samples in fragments: the moov's tables describe none.
    const std::vector<uint8_t> fragmented = fixture::ReadFile(fixture::Path("fragmented.mp4"));
    // Having no samples in the moov is not a refusal: Build must still return an index, with a
    // count of 0.
    const TestMedia::MovieTables movie = TestMedia::WalkSampleTables(fragmented);
    EXPECT_TRUE(movie.fragmented);
    for (const auto& tables : movie.tracks) {
        const auto index =
            SampleIndex::Build(tables, int64_t(fragmented.size()), kMaxSamples, nullptr);
        ASSERT_TRUE(index);
        EXPECT_EQ(0u, index->Count());
    }
}

TEST(SampleIndexAgainstLibrary, MadeFilesGiveTheLibrarysIndex) {
    const std::string video = " -f lavfi -i testsrc2=size=160x90:rate=25:duration=4";
    // A frame lasts 20 ms here and an AAC frame of 1024 samples at 48 kHz about 21.3 ms, so the
    // two tracks take turns almost frame by frame.
    const std::string fastVideo = " -f lavfi -i testsrc2=size=64x36:rate=50:duration=4";
    const std::string audio = " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4";
    const std::string x264 = " -c:v libx264 -pix_fmt yuv420p -preset fast -crf 40 -threads 1";
    const std::string aac = " -c:a aac -b:a 32k";
    // Inputs come before codecs and options because ffmpeg applies options to the file named after
    // them. B-frames make pts differ from dts, and faststart puts the moov before the media data,
    // which moves the chunk offsets.
    const struct {
        const char* name;
        std::string arguments;
        int indexed;
    } cases[] = {
        {"bframes.mp4", video + audio + x264 + aac + " -bf 2 -g 50", 2},
        {"negative_cts.mp4",
         video + audio + x264 + aac + " -bf 2 -g 50 -movflags +negative_cts_offsets", 2},
        {"audio_only.mp4", audio + aac, 1},
        {"video_only.mp4", video + x264 + " -bf 3", 1},
        // Frames of both tracks alternate: chunks of one or two samples.
        {"small_chunks.mp4", fastVideo + audio + x264 + aac + " -bf 2", 2},
        {"faststart.mp4", video + audio + x264 + aac + " -bf 2 -movflags +faststart", 2},
        {"quicktime.mov", video + audio + x264 + aac + " -bf 2 -f mov", 2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TestMedia::MadeMedia made(test.name, test.arguments);
        ASSERT_TRUE(made.Made()) << made.Output();
        ExpectSameAsLibrary(made.Path(), test.indexed);
    }
}

// The payload offset of a table box of track `track` of `file`.
size_t TableAt(const std::vector<uint8_t>& file, size_t track,
               Media::Box Media::SampleTableBoxes::*box) {
    // The payload begins with version and flags, so an entry count lies at +4 and, in stts, ctts
    // and stss, the entries start at +8. The result is an offset, not a pointer, so it also fits a
    // copy of the file with the same layout.
    const TestMedia::MovieTables movie = TestMedia::WalkSampleTables(file);
    EXPECT_LT(track, movie.tracks.size());
    const Media::Box& found = movie.tracks[track].*box;
    EXPECT_NE(nullptr, found.payload);
    return size_t(found.payload - file.data());
}

// Big-endian, as MP4 stores its fields. Negative values go in as two's complement: uint32_t(-3000)
// is written as FF FF F4 48.
void Put32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& file, size_t at) {
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
    // overflow when shifted by 24.
    return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
           file[at + 3];
}

class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        char name[] = "/tmp/qel_sample_index_XXXXXX";
        // mkstemp fills in the X's, hence the writable array, and creates the file, which reserves
        // the name. The descriptor is not needed because the content is written by name.
        const int descriptor = mkstemp(name);
        if (descriptor >= 0)
            close(descriptor);
        path = name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the constructor returns.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

// The main fixture (track 0 H.264 with stss and ctts, track 1 AAC with an
// stts of two entries) with a table changed in place: the index gives what
// libavformat gives where it accepts the tables, and refuses those that
// libavformat reads otherwise than plainly.
TEST(SampleIndexAgainstLibrary, ChangedTablesGiveTheLibrarysIndexOrAreRefused) {
    using Tables = Media::SampleTableBoxes;
    const std::vector<uint8_t> original = fixture::ReadFile(fixture::Path("h264_aac.mp4"));
    // Entry `n` of a table of 8-byte entries (stts, ctts) of track `track`.
    auto entry = [&](size_t track, Media::Box Tables::*box, uint32_t n) {
        // Skips version, flags and count (8 bytes), then n entries. Entry 1 starts at +16, with
        // its count there and its delta or offset at +20. Offsets taken from `original` hold in
        // the changed copies because no case inserts or removes bytes.
        return TableAt(original, track, box) + 8 + 8 * size_t(n);
    };
    const size_t ctts = TableAt(original, 0, &Tables::ctts);
    const uint32_t lastCtts = Get32(original, ctts + 4) - 1;
    const size_t stss = TableAt(original, 0, &Tables::stss);
    const size_t audioStts = TableAt(original, 1, &Tables::stts);
    const uint32_t audioSamples =
        Get32(original, entry(1, &Tables::stts, 0)) + Get32(original, entry(1, &Tables::stts, 1));
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* refusal;  // a part of the reason; null: both tracks indexed
        // For a refusal: that libavformat's index is not what the tables plainly say.
        std::function<bool(const std::vector<LibraryTrack>&)> libraryDiffers = nullptr;
    } cases[] = {
        {"audio run of delta 0",
         [&](std::vector<uint8_t>& f) {
             // The two runs still add up to audioSamples, so stts keeps agreeing with the other
             // tables; only the last 100 samples lose their duration.
             Put32(f, entry(1, &Tables::stts, 0), audioSamples - 100);
             Put32(f, entry(1, &Tables::stts, 1), 100);
             Put32(f, entry(1, &Tables::stts, 1) + 4, 0);
         },
         nullptr},
        {"huge offset: ctts dropped",
         [&](std::vector<uint8_t>& f) { Put32(f, entry(0, &Tables::ctts, 0) + 4, 1u << 29); },
         nullptr},
        {"huge last offset kept",
         [&](std::vector<uint8_t>& f) {
             // The same 536,870,912 as in the case before, but in the last entry, where it must be
             // kept instead of costing the track its ctts.
             Put32(f, entry(0, &Tables::ctts, lastCtts) + 4, 1u << 29);
         },
         nullptr},
        {"negative offset shifting",
         [&](std::vector<uint8_t>& f) {
             Put32(f, entry(0, &Tables::ctts, 1) + 4, uint32_t(-3000));
         },
         nullptr},
        {"negative last offset not shifting",
         [&](std::vector<uint8_t>& f) {
             Put32(f, entry(0, &Tables::ctts, lastCtts) + 4, uint32_t(-4096));
         },
         nullptr},
        {"last sync sample past the samples",
         [&](std::vector<uint8_t>& f) {
             // stss entries are 4 bytes each, so this is the last sample number in the table.
             Put32(f, stss + 8 + 4 * (Get32(f, stss + 4) - 1), 100000);
         },
         nullptr},
        {"stss without entries", [&](std::vector<uint8_t>& f) { Put32(f, stss + 4, 0); },
         "track 0: stss: no entries",
         [](const std::vector<LibraryTrack>& library) {
             // An stss without entries says that no sample is a sync sample, yet libavformat flags
             // the first one.
             return (library[0].entries[0].flags & AVINDEX_KEYFRAME) != 0;
         }},
        {"audio stts of one run of delta 1",
         [&](std::vector<uint8_t>& f) {
             // Lowering the count to 1 leaves the second entry's bytes unused inside the box, so
             // no box size changes.
             Put32(f, audioStts + 4, 1);
             Put32(f, entry(1, &Tables::stts, 0), audioSamples);
             Put32(f, entry(1, &Tables::stts, 0) + 4, 1);
         },
         "track 1: stts: one run of delta 1",
         [&](const std::vector<LibraryTrack>& library) {
             return library[1].entries.size() != audioSamples;  // read by chunks
         }},
        {"random access point groups",
         [&](std::vector<uint8_t>& f) {
             // The video track's edit list box becomes an sbgp of type 'rap '
             // of the same size: 25 samples in group 1, the rest in none.
             const char edts[] = "edts";
             // The search finds the type; the box starts 4 bytes earlier, at its size.
             const auto at = std::search(f.begin(), f.end(), edts, edts + 4) - f.begin() - 4;
             ASSERT_EQ(36u, Get32(f, size_t(at)));
             // Nine fields of 4 bytes fill the 36 bytes exactly, so the sizes of the enclosing
             // boxes stay right. They are size, type, version and flags, grouping type, an entry
             // count of 2, then the pairs 25 samples in group 1 and 618 in group 0.
             const uint32_t fields[] = {
                 36, Media::FourCc("sbgp"), 0, Media::FourCc("rap "), 2, 25, 1, 618, 0};
             for (size_t i = 0; i < 9; ++i)
                 Put32(f, size_t(at) + 4 * i, fields[i]);
         },
         "track 0: random access",
         [](const std::vector<LibraryTrack>& library) {
             // The second sample lies in the group of 25, and libavformat flags it as a key frame
             // for that reason.
             return (library[0].entries[1].flags & AVINDEX_KEYFRAME) != 0;
         }},
        {"ctts entry of no samples",
         [&](std::vector<uint8_t>& f) { Put32(f, entry(0, &Tables::ctts, 0), 0); },
         "track 0: ctts: offsets for"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh copy for each case, so changes do not add up.
        std::vector<uint8_t> bytes = original;
        test.change(bytes);
        const TempFile file(bytes);
        // A refusal concerns one track only; the other must still be indexed and match
        // libavformat.
        const std::string refusals = ExpectSameAsLibrary(file.path, test.refusal ? 1 : 2);
        if (test.refusal == nullptr)
            continue;
        EXPECT_FALSE(refusals.empty()) << "expected refused: " << test.refusal;
        // Not every refusal has this check, and calling an empty std::function would throw.
        if (test.libraryDiffers) {
            EXPECT_TRUE(test.libraryDiffers(ReadWithLibrary(file.path)));
        }
    }
}

}  // namespace
