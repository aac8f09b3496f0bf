/*
 * Checks the init segment writer byte by byte on one fixed pair of tracks, a video and an audio
 * one. The first test pins path, offset and size of each box through the box walker, and the
 * second reads single fields at those same offsets, so a change of layout means updating both
 * tables. The others require equal output for equal input, and a refusal that leaves the output
 * alone for descriptions broken in one place each.
 */
#include "core/fmp4/InitSegmentWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BoxTree.h"

namespace {

// Stand-ins for sample entries: the writer copies them whole.
const std::vector<uint8_t> kVideoEntry = {0, 0, 0, 16, 'a', 'v', 'c', '1', 1, 2, 3, 4, 5, 6, 7, 8};
// The leading four bytes are the entry's own size, big-endian, and must equal the vector's length:
// 4 + 4 + 4 = 12 here. The refusal cases below break just this match.
const std::vector<uint8_t> kAudioEntry = {0, 0, 0, 12, 'm', 'p', '4', 'a', 9, 8, 7, 6};

// The ids 1 and 3 leave a gap on purpose of the check on mvhd's next track id: it expects 4, the
// highest id plus one, where the track count plus one would give 3. The video's language stays at
// its default, which the field table expects to be written as "und".
std::vector<Fmp4::TrackDescription> TwoTracks() {
    Fmp4::TrackDescription video;
    video.trackId = 1;
    video.handler = Fmp4::Handler::Video;
    video.timescale = 12800;
    video.sampleEntry = kVideoEntry;
    video.width = 160;
    video.height = 90;
    Fmp4::TrackDescription audio;
    audio.trackId = 3;
    audio.handler = Fmp4::Handler::Audio;
    audio.timescale = 44100;
    audio.sampleEntry = kAudioEntry;
    // Each letter is its ASCII code less 0x60, in five bits: e = 5, n = 14, g = 7, so 5 << 10 | 14
    // << 5 | 7 = 0x15C7.
    audio.language = 0x15C7;  // "eng"
    return {video, audio};
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure the
// callers go on with whatever was written.
std::vector<uint8_t> Written(const std::vector<Fmp4::TrackDescription>& tracks) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(Fmp4::WriteInitSegment(tracks, &out));
    return out;
}

TEST(InitSegmentWriter, BoxLayout) {
    const std::vector<uint8_t> init = Written(TwoTracks());
    const struct {
        const char* path;
        size_t offset;
        size_t size;
    } expected[] = {
        {"ftyp", 0, 24},
        {"moov", 24, 894},
        {"moov/mvhd", 32, 108},
        {"moov/trak", 140, 357},
        {"moov/trak/tkhd", 148, 92},
        {"moov/trak/mdia", 240, 257},
        {"moov/trak/mdia/mdhd", 248, 32},
        {"moov/trak/mdia/hdlr", 280, 45},
        {"moov/trak/mdia/minf", 325, 172},
        {"moov/trak/mdia/minf/vmhd", 333, 20},
        {"moov/trak/mdia/minf/dinf", 353, 36},
        {"moov/trak/mdia/minf/dinf/dref", 361, 28},
        {"moov/trak/mdia/minf/dinf/dref/url ", 377, 12},
        {"moov/trak/mdia/minf/stbl", 389, 108},
        {"moov/trak/mdia/minf/stbl/stsd", 397, 32},
        {"moov/trak/mdia/minf/stbl/stsd/avc1", 413, 16},
        {"moov/trak/mdia/minf/stbl/stts", 429, 16},
        {"moov/trak/mdia/minf/stbl/stsc", 445, 16},
        {"moov/trak/mdia/minf/stbl/stsz", 461, 20},
        {"moov/trak/mdia/minf/stbl/stco", 481, 16},
        {"moov/trak", 497, 349},
        {"moov/trak/tkhd", 505, 92},
        {"moov/trak/mdia", 597, 249},
        {"moov/trak/mdia/mdhd", 605, 32},
        {"moov/trak/mdia/hdlr", 637, 45},
        {"moov/trak/mdia/minf", 682, 164},
        {"moov/trak/mdia/minf/smhd", 690, 16},
        {"moov/trak/mdia/minf/dinf", 706, 36},
        {"moov/trak/mdia/minf/dinf/dref", 714, 28},
        {"moov/trak/mdia/minf/dinf/dref/url ", 730, 12},
        {"moov/trak/mdia/minf/stbl", 742, 104},
        {"moov/trak/mdia/minf/stbl/stsd", 750, 28},
        {"moov/trak/mdia/minf/stbl/stsd/mp4a", 766, 12},
        {"moov/trak/mdia/minf/stbl/stts", 778, 16},
        {"moov/trak/mdia/minf/stbl/stsc", 794, 16},
        {"moov/trak/mdia/minf/stbl/stsz", 810, 20},
        {"moov/trak/mdia/minf/stbl/stco", 830, 16},
        {"moov/mvex", 846, 72},
        {"moov/mvex/trex", 854, 32},
        {"moov/mvex/trex", 886, 32},
    };
    const std::vector<Fmp4Test::BoxAt> boxes = Fmp4Test::Boxes(init);
    // Has to stop the test on a mismatch, since the loop indexes the table by the number of boxes
    // found and could run past its end.
    ASSERT_EQ(boxes.size(), std::size(expected));
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].path, expected[i].path) << "box " << i;
        EXPECT_EQ(boxes[i].offset, expected[i].offset) << boxes[i].path;
        EXPECT_EQ(boxes[i].size, expected[i].size) << boxes[i].path;
    }
    // The 24 bytes of ftyp and 894 of moov are the whole output, so nothing trails the last box.
    EXPECT_EQ(init.size(), 918u);
}

// The fields that tell the tracks apart, at their offsets in the layout above.
TEST(InitSegmentWriter, KnownAnswerFields) {
    const std::vector<uint8_t> init = Written(TwoTracks());
    // Offsets are written as box start plus position in the box, header included: mvhd starts at
    // 32, and its timescale follows 8 bytes of header, 4 of version and flags and two 4-byte
    // times, hence 32 + 20. Numbers are big-endian, so 12800 reads 0x3200 and 44100 reads 0xAC44.
    // Width and height are 16.16 fixed point, so 160 is 0, 160, 0, 0.
    const struct {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } fields[] = {
        {"ftyp", 0, {0,   0,   0,   24,  'f', 't', 'y', 'p', 'i', 's', 'o', '6', 0, 0, 0, 0,  //
                     'i', 's', 'o', '6', 'm', 'p', '4', '1'}},
        {"mvhd timescale", 32 + 20, {0, 0, 0x03, 0xE8}},
        {"mvhd duration", 32 + 24, {0, 0, 0, 0}},
        {"mvhd next track id", 32 + 104, {0, 0, 0, 4}},
        {"video tkhd version, enabled | in movie", 148 + 8, {0, 0, 0, 3}},
        {"video tkhd track id", 148 + 20, {0, 0, 0, 1}},
        {"video tkhd volume", 148 + 44, {0, 0}},
        {"video tkhd matrix", 148 + 48, {0, 1, 0, 0, 0, 0, 0, 0}},
        {"video tkhd width, height", 148 + 84, {0, 160, 0, 0, 0, 90, 0, 0}},
        {"video mdhd timescale", 248 + 20, {0, 0, 0x32, 0}},
        {"video mdhd language und", 248 + 28, {0x55, 0xC4, 0, 0}},
        {"video hdlr", 280 + 16, {'v', 'i', 'd', 'e'}},
        {"video hdlr name",
         280 + 32,
         {'V', 'i', 'd', 'e', 'o', 'H', 'a', 'n', 'd', 'l', 'e', 'r', 0}},
        {"vmhd flags", 333 + 8, {0, 0, 0, 1}},
        {"url flags: self-contained", 377 + 8, {0, 0, 0, 1}},
        {"video stsd entry count, entry",
         397 + 12,
         {0, 0, 0, 1, 0, 0, 0, 16, 'a', 'v', 'c', '1', 1}},
        {"stsz sample size, count", 461 + 12, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"audio tkhd track id", 505 + 20, {0, 0, 0, 3}},
        {"audio tkhd volume", 505 + 44, {1, 0}},
        {"audio tkhd width, height", 505 + 84, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"audio mdhd timescale, duration, language eng",
         605 + 20,
         {0, 0, 0xAC, 0x44, 0, 0, 0, 0, 0x15, 0xC7}},
        {"audio hdlr", 637 + 16, {'s', 'o', 'u', 'n'}},
        {"audio stsd entry", 766, kAudioEntry},
        {"video trex", 854 + 8, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"audio trex", 886 + 8, {0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const auto& field : fields) {
        // Ends the test before the iterators below could be formed past the end of a short output.
        ASSERT_LE(field.offset + field.bytes.size(), init.size()) << field.what;
        EXPECT_EQ(std::vector<uint8_t>(init.begin() + field.offset,
                                       init.begin() + field.offset + field.bytes.size()),
                  field.bytes)
            << field.what;
    }
}

// Two separate writes must agree byte for byte, so the output may depend on nothing but the
// descriptions.
TEST(InitSegmentWriter, Deterministic) {
    EXPECT_EQ(Written(TwoTracks()), Written(TwoTracks()));
}

// Each case spoils one thing in a pair that is otherwise accepted, so a refusal can be put down to
// that change. The largest id is refused although it fits its field: the next track id, one
// higher, would wrap to 0. The entry cases make the vector 17 bytes long where its size field says
// 16, and 11 where it says 12.
TEST(InitSegmentWriter, RefusesWhatCannotDescribeATrack) {
    struct Case {
        const char* what;
        void (*change)(std::vector<Fmp4::TrackDescription>*);
    } cases[] = {
        {"no track", [](std::vector<Fmp4::TrackDescription>* t) { t->clear(); }},
        {"track id 0", [](std::vector<Fmp4::TrackDescription>* t) { (*t)[0].trackId = 0; }},
        {"track id 2^32 - 1",
         [](std::vector<Fmp4::TrackDescription>* t) { (*t)[1].trackId = UINT32_MAX; }},
        {"track id twice", [](std::vector<Fmp4::TrackDescription>* t) { (*t)[1].trackId = 1; }},
        {"timescale 0", [](std::vector<Fmp4::TrackDescription>* t) { (*t)[1].timescale = 0; }},
        {"empty entry",
         [](std::vector<Fmp4::TrackDescription>* t) { (*t)[0].sampleEntry.clear(); }},
        {"entry size short of its bytes",
         [](std::vector<Fmp4::TrackDescription>* t) { (*t)[0].sampleEntry.push_back(0); }},
        {"entry size past its bytes",
         [](std::vector<Fmp4::TrackDescription>* t) { (*t)[1].sampleEntry.pop_back(); }},
    };
    for (const Case& test : cases) {
        // Starts from a new pair each time, so the changes don't add up from case to case.
        std::vector<Fmp4::TrackDescription> tracks = TwoTracks();
        test.change(&tracks);
        // The 7 is a marker: a refusal must neither clear the output nor append part of a segment
        // to it.
        std::vector<uint8_t> out = {7};
        EXPECT_FALSE(Fmp4::WriteInitSegment(tracks, &out)) << test.what;
        EXPECT_EQ(out, std::vector<uint8_t>{7}) << test.what;
    }
}

}  // namespace
