/*
 * Compares the writer's output with bytes worked out by hand, and checks which inputs it turns
 * down. TwoTracks() makes fresh runs for each call, so a test can clear, renumber or resize them
 * without touching another's input; only the large-data test builds its own. The three entry
 * points are also held against each other: the header must equal the whole segment less its media
 * bytes, and the size function must agree with what was written.
 */
#include "core/fmp4/MediaSegmentWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Both arrays have static storage because the samples keep bare pointers into them after
// TwoTracks() has returned.
const uint8_t kVideoBytes[] = {'a', 'b', 'c', 'd', 'e'};
const uint8_t kAudioBytes[] = {'f'};

// Two tracks: a sync and a non-sync video sample (one with a negative
// composition offset), and an audio sample whose decode time needs 64 bits.
std::vector<Fmp4::TrackRun> TwoTracks() {
    Fmp4::TrackRun video;
    video.trackId = 1;
    video.baseDecodeTime = 1000;
    // The fields are duration, composition offset, size, sync flag and data. The second sample
    // starts 3 bytes in, right behind 'a', 'b', 'c', so the run's 5 bytes come out in array order.
    video.samples = {{512, 1024, 3, true, kVideoBytes}, {512, -512, 2, false, kVideoBytes + 3}};
    Fmp4::TrackRun audio;
    audio.trackId = 2;
    // Cut to 32 bits this would read 2, so the expected tfdt shows whether the upper half gets
    // through.
    audio.baseDecodeTime = 0x100000002;
    audio.samples = {{1024, 0, 1, true, kAudioBytes}};
    return {video, audio};
}

TEST(MediaSegmentWriter, KnownAnswerTwoTracks) {
    // Sizes add up from the inside. A trun takes 20 bytes plus 16 per sample: 52 for two, 36 for
    // one. A traf is 8 + 16 + 20 plus its trun: 96 and 80. The moof is 8 + 16 + 96 + 80 = 200. A
    // new field changes the size of each box around it and both data offsets.
    const std::vector<uint8_t> expected = {
        0,    0,    0,    200,  'm', 'o', 'o',  'f',   //
        0,    0,    0,    16,   'm', 'f', 'h',  'd',   //
        0,    0,    0,    0,                           // version 0, flags
        0,    0,    0,    3,                           // sequence number
        0,    0,    0,    96,   't', 'r', 'a',  'f',   //
        0,    0,    0,    16,   't', 'f', 'h',  'd',   //
        0,    2,    0,    0,                           // version 0, default-base-is-moof
        0,    0,    0,    1,                           // track id
        0,    0,    0,    20,   't', 'f', 'd',  't',   //
        1,    0,    0,    0,                           // version 1
        0,    0,    0,    0,    0,   0,   0x03, 0xE8,  // base media decode time 1000
        0,    0,    0,    52,   't', 'r', 'u',  'n',   //
        1,    0,    0x0F, 0x01,                        // version 1, offset + 4 per-sample fields
        0,    0,    0,    2,                           // sample count
        0,    0,    0,    208,                         // data offset: moof 200 + mdat header 8
        0,    0,    2,    0,                           // duration 512
        0,    0,    0,    3,                           // size
        0x02, 0,    0,    0,                           // depends on no other
        0,    0,    4,    0,                           // composition offset 1024
        0,    0,    2,    0,                           // duration 512
        0,    0,    0,    2,                           // size
        0x01, 0x01, 0,    0,                           // depends on others, non-sync
        0xFF, 0xFF, 0xFE, 0x00,                        // composition offset -512
        0,    0,    0,    80,   't', 'r', 'a',  'f',   //
        0,    0,    0,    16,   't', 'f', 'h',  'd',   //
        0,    2,    0,    0,                           //
        0,    0,    0,    2,                           // track id
        0,    0,    0,    20,   't', 'f', 'd',  't',   //
        1,    0,    0,    0,                           //
        0,    0,    0,    1,    0,   0,   0,    2,     // base media decode time 2^32 + 2
        0,    0,    0,    36,   't', 'r', 'u',  'n',   //
        1,    0,    0x0F, 0x01,                        //
        0,    0,    0,    1,                           // sample count
        0,    0,    0,    213,                         // data offset: after the video run's 5 bytes
        0,    0,    4,    0,                           // duration 1024
        0,    0,    0,    1,                           // size
        0x02, 0,    0,    0,                           //
        0,    0,    0,    0,                           // composition offset 0
        0,    0,    0,    14,   'm', 'd', 'a',  't',   //
        'a',  'b',  'c',  'd',  'e', 'f',              // video run, then audio run
    };
    std::vector<uint8_t> out;
    ASSERT_TRUE(Fmp4::WriteMediaSegment(3, TwoTracks(), &out));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Fmp4::MediaSegmentSize(3, TwoTracks()), expected.size());

    std::vector<uint8_t> header;
    ASSERT_TRUE(Fmp4::WriteMediaSegmentHeader(3, TwoTracks(), &header));
    // Only the 6 media bytes are missing; the mdat size of 14 still counts them, so the samples
    // can be sent separately behind the header.
    EXPECT_EQ(header, std::vector<uint8_t>(expected.begin(), expected.end() - 6));
}

// Equality with the segment written alone also shows that data offsets count from the moof and not
// from the start of the buffer: the 2 bytes in front change none of them.
TEST(MediaSegmentWriter, AppendsAfterWhatTheBufferHolds) {
    std::vector<uint8_t> out = {9, 9};
    ASSERT_TRUE(Fmp4::WriteMediaSegment(3, TwoTracks(), &out));
    std::vector<uint8_t> alone;
    ASSERT_TRUE(Fmp4::WriteMediaSegment(3, TwoTracks(), &alone));
    ASSERT_EQ(out.size(), alone.size() + 2);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2, out.end()), alone);
}

// A run without samples gets no traf, and the data offsets skip nothing.
TEST(MediaSegmentWriter, EmptyRunLeftOut) {
    std::vector<Fmp4::TrackRun> runs = TwoTracks();
    runs[0].samples.clear();
    std::vector<uint8_t> out;
    ASSERT_TRUE(Fmp4::WriteMediaSegment(1, runs, &out));
    // This comes to 104, small enough for the checks below to read a big-endian field from its
    // last byte alone.
    const size_t moofSize = 8 + 16 + 80;
    ASSERT_EQ(out.size(), moofSize + 8 + 1);
    EXPECT_EQ(out[3], moofSize);
    // Behind the moof header, the mfhd and the traf header, byte 15 of the tfhd is the low byte of
    // the track id.
    EXPECT_EQ(out[8 + 16 + 8 + 15], 2) << "the one traf is the audio track's";
    // One 16-byte sample record ends the moof, so the byte before it is the low end of the data
    // offset: 104 + 8 = 112.
    EXPECT_EQ(out[moofSize - 16 - 1], moofSize + 8) << "data offset";
    EXPECT_EQ(Fmp4::MediaSegmentSize(1, runs), out.size());
}

// Starts each case from valid runs and spoils one thing, so the refusal can be traced to it. In
// the last case the video run's offset stays 208; the audio run's, 208 + 2^31 + 2, no longer fits
// a signed 32-bit field.
TEST(MediaSegmentWriter, RefusesWhatCannotMakeASegment) {
    struct Case {
        const char* what;
        uint32_t sequenceNumber;
        void (*change)(std::vector<Fmp4::TrackRun>*);
    } cases[] = {
        {"sequence number 0", 0, [](std::vector<Fmp4::TrackRun>*) {}},
        {"track id 0", 1, [](std::vector<Fmp4::TrackRun>* runs) { (*runs)[1].trackId = 0; }},
        {"track id twice", 1, [](std::vector<Fmp4::TrackRun>* runs) { (*runs)[1].trackId = 1; }},
        {"no sample", 1,
         [](std::vector<Fmp4::TrackRun>* runs) {
             for (auto& run : *runs)
                 run.samples.clear();
         }},
        {"no run", 1, [](std::vector<Fmp4::TrackRun>* runs) { runs->clear(); }},
        {"data offset past 2^31", 1,
         [](std::vector<Fmp4::TrackRun>* runs) { (*runs)[0].samples[0].size = 0x80000000u; }},
    };
    for (const Case& test : cases) {
        std::vector<Fmp4::TrackRun> runs = TwoTracks();
        test.change(&runs);
        // The 7 shows that a refused call leaves the buffer as it found it. A size of 0 is how
        // MediaSegmentSize reports the same refusal.
        std::vector<uint8_t> out = {7};
        EXPECT_FALSE(Fmp4::WriteMediaSegmentHeader(test.sequenceNumber, runs, &out)) << test.what;
        EXPECT_EQ(out, std::vector<uint8_t>{7}) << test.what;
        EXPECT_EQ(Fmp4::MediaSegmentSize(test.sequenceNumber, runs), 0u) << test.what;
    }
    std::vector<Fmp4::TrackRun> runs = TwoTracks();
    // This takes the whole-segment call: writing the header alone works with null data, as the
    // large-data test below shows.
    runs[1].samples[0].data = nullptr;
    std::vector<uint8_t> out;
    EXPECT_FALSE(Fmp4::WriteMediaSegment(1, runs, &out)) << "a sample without its bytes";
    EXPECT_TRUE(out.empty());
}

// Past 4 GiB the mdat takes a 64-bit size, which moves the data offsets too.
TEST(MediaSegmentWriter, LargeMediaDataHeader) {
    Fmp4::TrackRun run;
    run.trackId = 1;
    // Together the samples pass 4 GiB: 3 * 0x7FFF0000 = 0x17FFD0000. Nothing of that size is
    // allocated, since only the header is written and the data stays null.
    run.samples.assign(3, Fmp4::FragmentSample{1, 0, 0x7FFF0000u, true, nullptr});
    std::vector<uint8_t> out;
    ASSERT_TRUE(Fmp4::WriteMediaSegmentHeader(1, {run}, &out));
    const size_t moofSize = 8 + 16 + 8 + 16 + 20 + 20 + 3 * 16;
    ASSERT_EQ(out.size(), moofSize + 16);
    // A 32-bit size of 1 says that the real size follows the type in 64 bits. It includes the
    // 16-byte header: 0x17FFD0000 + 16 = 0x17FFD0010.
    const std::vector<uint8_t> mdatHeader = {0, 0, 0, 1, 'm',  'd',  'a', 't',
                                             0, 0, 0, 1, 0x7F, 0xFD, 0,   0x10};
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 16, out.end()), mdatHeader);
    EXPECT_EQ(out[moofSize - 3 * 16 - 1], moofSize + 16) << "data offset";
    EXPECT_EQ(Fmp4::MediaSegmentSize(1, {run}), uint64_t(moofSize) + 16 + 3 * 0x7FFF0000ull);
}

}  // namespace
