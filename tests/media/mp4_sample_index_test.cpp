// The sample index of one track, built from sample tables written as bytes
// (SampleTableBytes): what it accepts and refuses, and every lookup against the tables
// expanded sample by sample.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SampleTableBytes.h"
#include "core/media/Mp4SampleIndex.h"

namespace {

using Media::SampleIndex;
using Media::SampleTableBoxes;
using TestMedia::Expected;
using TestMedia::Offset;
using TestMedia::Tables;

// Build takes this as its sample limit. 1 << 22 is 4194304, and the case for too many samples
// spells out both that number and 4194305, so a change here means a change to its text.
constexpr uint64_t kMaxSamples = 1 << 22;
// 1 TiB, above the end of every chunk in the lookup cases, the highest of which starts at 512 GiB
// + 7. The shift is done in int64_t because an int could not hold it.
constexpr int64_t kFileSize = int64_t(1) << 40;

// Builds `t`, expecting success.
std::unique_ptr<SampleIndex> BuildOf(const Tables& t, int64_t fileSize = kFileSize) {
    // The written tables go out of scope when this function returns, so the callers' lookups
    // depend on the index alone.
    const auto written = TestMedia::WriteTables(t);
    // Starts out non-empty so that the check for "" below proves a successful Build clears the
    // reason, rather than leaving it untouched.
    std::string why = "not cleared";
    auto index = SampleIndex::Build(written->boxes, fileSize, kMaxSamples, &why);
    // EXPECT and not ASSERT, since a gtest ASSERT cannot be used in a function that returns a
    // value. The result can therefore be null, and callers test it before they use it.
    EXPECT_TRUE(index) << why;
    EXPECT_EQ("", why);
    return index;
}

// A small track of both kinds of chunk, 10 samples: 3 chunks of one sample,
// then chunks of three.
Tables SmallTrack() {
    Tables t;
    // Pairs of count and delta. The samples decode at 0, 100, 200, 300, then 400, 450 and so on up
    // to 650 for sample 9; the counts must add up to the 10 sizes.
    t.stts = {{4, 100}, {6, 50}};
    // First chunk (counted from 1), samples per chunk, description. Chunks 1 to 3 hold samples 0
    // to 2, chunks 4 and 5 hold samples 3 to 8, and chunk 6 has room for three but gets only
    // sample 9.
    t.stsc = {{1, 1, 1}, {4, 3, 1}};
    // Sample 9 is alone in the chunk at 6000 and is 100 bytes long, so the track ends at byte
    // 6100. The cases with a file size of 6100 or 6099 rest on that.
    t.chunkOffsets = {1000, 2000, 3000, 4000, 5000, 6000};
    // Sizes also place the samples inside a chunk: samples 3, 4 and 5 share the chunk at 4000 and
    // start at 4000, 4040 and 4090.
    t.sizes = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    return t;
}

// Each case starts from a fresh SmallTrack and changes one aspect of it, so the rest of the tables
// stays valid. Accepted cases sit next to refused ones to pin the exact edge of a rule.
TEST(SampleIndex, AcceptsPlainTablesAndRefusesTheRestWithTheReason) {
    const struct {
        const char* name;
        // Gets both forms of the tables: a case edits either the values before they are written or
        // the set of boxes afterwards. The loop below calls it twice, so it must also work on
        // tables it has already changed.
        std::function<void(Tables&, SampleTableBoxes&)> change;
        const char* refusal;  // a part of the reason; null: accepted
        // Last and with a default, so that only the cases about the end of the file need to give
        // it.
        int64_t fileSize = kFileSize;
    } cases[] = {
        {"plain", [](Tables&, SampleTableBoxes&) {}, nullptr},
        // Which boxes there are.
        {"duplicated box", [](Tables&, SampleTableBoxes& b) { b.duplicated = true; }, "twice"},
        {"stco and co64", [](Tables&, SampleTableBoxes& b) { b.co64 = b.stco; }, "chunk offset"},
        {"no chunk offsets", [](Tables&, SampleTableBoxes& b) { b.stco = {}; }, "chunk offset"},
        {"stsz and stz2", [](Tables&, SampleTableBoxes& b) { b.stz2 = b.stsz; }, "sample size"},
        {"no sizes", [](Tables&, SampleTableBoxes& b) { b.stsz = {}; }, "sample size"},
        {"no stts", [](Tables&, SampleTableBoxes& b) { b.stts = {}; }, "no stts"},
        {"no stsc", [](Tables&, SampleTableBoxes& b) { b.stsc = {}; }, "no stsc"},
        {"stps", [](Tables&, SampleTableBoxes& b) { b.stps = b.stts; }, "stps"},
        {"rap groups", [](Tables&, SampleTableBoxes& b) { b.randomAccessGroups = true; },
         "random access"},
        // Entry counts beyond the box.
        {"stts claims more", [](Tables& t, SampleTableBoxes&) { t.sttsClaim = 3; }, "stts: 3"},
        {"ctts claims more",
         [](Tables& t, SampleTableBoxes&) {
             // SmallTrack has no ctts, so the case adds a valid one covering all 10 samples; only
             // the claimed count of 2 entries is then wrong.
             t.ctts = {{{10, 0}}};
             t.cttsClaim = 2;
         },
         "ctts: 2"},
        {"stsc claims more", [](Tables& t, SampleTableBoxes&) { t.stscClaim = 3; }, "stsc: 3"},
        {"stco claims more", [](Tables& t, SampleTableBoxes&) { t.chunkClaim = 7; }, "stco: 7"},
        {"stsz claims more", [](Tables& t, SampleTableBoxes&) { t.sizeClaim = 11; }, "stsz: 11"},
        {"stss claims more",
         [](Tables& t, SampleTableBoxes&) {
             t.stss = {{1}};
             t.stssClaim = 2;
         },
         "stss: 2"},
        {"stz2 claims more",
         [](Tables& t, SampleTableBoxes&) {
             // Field sizes of 8 bits move the sizes into an stz2 box. All sizes of SmallTrack are
             // at most 100 and fit.
             t.compactBits = 8;
             t.sizeClaim = 11;
         },
         "stz2: 11"},
        {"more samples than the bound",
         [](Tables& t, SampleTableBoxes&) {
             // With one size for all, stsz needs no entry per sample, so a count over the limit
             // can be claimed in a tiny box.
             t.sizeForAll = 1;
             t.sampleCount = kMaxSamples + 1;
         },
         "4194305 samples, more than the 4194304"},
        // stts.
        {"stts entry of no samples",
         [](Tables& t, SampleTableBoxes&) {
             // The empty run leaves the total at 10 samples, so the check of the total cannot be
             // what refuses it.
             t.stts.insert(t.stts.begin() + 1, {0, 10});
         },
         "no samples"},
        {"stts delta 2^31", [](Tables& t, SampleTableBoxes&) { t.stts[1].delta = 1u << 31; },
         "delta 2147483648"},
        {"stts delta 2^31 - 1",
         [](Tables& t, SampleTableBoxes&) { t.stts[1].delta = (1u << 31) - 1; }, nullptr},
        {"stts counts too few", [](Tables& t, SampleTableBoxes&) { t.stts[1].count = 5; },
         "stts: 9 samples"},
        {"stts counts too many", [](Tables& t, SampleTableBoxes&) { t.stts[1].count = 7; },
         "stts: 11 samples"},
        {"stts one run of delta 1",
         [](Tables& t, SampleTableBoxes&) {
             // Refused only as a single run: the next case gives the same delta of 1 to every
             // sample in two runs and is accepted.
             t.stts = {{10, 1}};
         },
         "delta 1"},
        {"stts runs of delta 1",
         [](Tables& t, SampleTableBoxes&) {
             t.stts = {{4, 1}, {6, 1}};
         },
         nullptr},
        // ctts.
        {"ctts covering every sample",
         [](Tables& t, SampleTableBoxes&) {
             // The counts give 4 + 0 + 7 = 11 for 10 samples. Entries that count nothing are
             // passed over and a surplus at the end is allowed.
             t.ctts = {{{4, 10}, {0, 99}, {7, 20}}};
         },
         nullptr},
        {"ctts covering none",
         [](Tables& t, SampleTableBoxes&) {
             // Counts of zero and below cover no sample at all, which is accepted, unlike the
             // partial cover in the next case.
             t.ctts = {{{0, 5}, {-1, 5}}};
         },
         nullptr},
        {"ctts covering some",
         [](Tables& t, SampleTableBoxes&) {
             // 4 + 0 + 5 = 9, one sample short.
             t.ctts = {{{4, 10}, {0, 99}, {5, 20}}};
         },
         "ctts: offsets for 9 of 10"},
        {"ctts dropped for a huge offset",
         [](Tables& t, SampleTableBoxes&) {
             // The huge offset is in the first of three entries, outside the last two. That costs
             // the track its ctts but not the index.
             t.ctts = {{{4, (1 << 28) + 1}, {3, 0}, {3, 0}}};
         },
         nullptr},
        // stsc.
        {"stsc not from chunk 1",
         [](Tables& t, SampleTableBoxes&) {
             t.stsc = {{2, 2, 1}};
         },
         "start at chunk 1"},
        {"stsc first chunks repeated",
         [](Tables& t, SampleTableBoxes&) {
             // Equal first chunks are refused too: the order must be strictly increasing.
             t.stsc = {{1, 1, 1}, {1, 3, 1}};
         },
         "do not increase"},
        {"stsc first chunks decreasing",
         [](Tables& t, SampleTableBoxes&) {
             t.stsc = {{1, 1, 1}, {4, 3, 1}, {3, 3, 1}};
         },
         "do not increase"},
        {"stsc chunk past the offsets",
         [](Tables& t, SampleTableBoxes&) {
             // Chunk 7 is one past the six chunk offsets.
             t.stsc.push_back({7, 3, 1});
         },
         "chunk 7 of 6"},
        {"stsc chunk of no samples", [](Tables& t, SampleTableBoxes&) { t.stsc[1].perChunk = 0; },
         "no samples"},
        {"stsc second description", [](Tables& t, SampleTableBoxes&) { t.stsc[1].description = 2; },
         "description 2"},
        // libavformat puts fewer samples in such a chunk (found by fuzzing).
        {"stsc more samples a chunk than the track holds",
         [](Tables& t, SampleTableBoxes&) { t.stsc[1].perChunk = 0xFFFF0002; },
         "samples a chunk"},
        {"chunks too few", [](Tables& t, SampleTableBoxes&) { t.chunkOffsets.resize(5); },
         "hold 9 of 10"},
        {"chunks to spare", [](Tables& t, SampleTableBoxes&) { t.chunkOffsets.push_back(7000); },
         nullptr},
        {"last chunk holds more", [](Tables& t, SampleTableBoxes&) { t.stsc[1].perChunk = 4; },
         nullptr},
        // Sizes.
        {"stz2 field size 32", [](Tables& t, SampleTableBoxes&) { t.compactBits = 32; },
         "field size 32"},
        {"stz2 field size 12", [](Tables& t, SampleTableBoxes&) { t.compactBits = 12; },
         "field size 12"},
        {"size 0", [](Tables& t, SampleTableBoxes&) { t.sizes[3] = 0; }, "size 0"},
        {"stz2 size 0",
         [](Tables& t, SampleTableBoxes&) {
             // The sizes are replaced because those of SmallTrack do not fit in 4 bits, whose
             // largest value is 15.
             t.compactBits = 4;
             t.sizes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
         },
         "size 0"},
        {"size 2^30", [](Tables& t, SampleTableBoxes&) { t.sizes[3] = 1u << 30; },
         "size 1073741824"},
        {"size 2^30 - 1", [](Tables& t, SampleTableBoxes&) { t.sizes[3] = (1u << 30) - 1; },
         nullptr},
        {"constant size 2^30",
         [](Tables& t, SampleTableBoxes&) {
             // The size limit holds for the shared size as well as for single entries.
             t.sizeForAll = 1u << 30;
             t.sampleCount = 10;
         },
         "size 1073741824"},
        {"last sample ends the file", [](Tables&, SampleTableBoxes&) {}, nullptr, 6100},
        {"last sample past the file", [](Tables&, SampleTableBoxes&) {}, "sample 9 lies past",
         6099},
        {"chunk past the file", [](Tables& t, SampleTableBoxes&) { t.chunkOffsets[0] = 7000; },
         "sample 0 lies past", 6100},
        {"chunk offset overflowing",
         [](Tables& t, SampleTableBoxes&) {
             // Only a 64-bit chunk offset can be this large. Read as signed it would be -101 and
             // seem to lie before any end of file, so the case uses the largest possible file size
             // to show that the offset is still refused.
             t.co64 = true;
             t.chunkOffsets[5] = UINT64_MAX - 100;
         },
         "sample 9 lies past", INT64_MAX},
        // stss.
        {"stss",
         [](Tables& t, SampleTableBoxes&) {
             t.stss = {{1, 5, 9}};
         },
         nullptr},
        {"stss past the samples",
         [](Tables& t, SampleTableBoxes&) {
             // Numbers 11 and 90 are beyond the 10 samples but in order, and that is accepted.
             t.stss = {{1, 5, 11, 90}};
         },
         nullptr},
        {"stss without entries",
         [](Tables& t, SampleTableBoxes&) { t.stss = std::vector<uint32_t>(); }, "no entries"},
        {"stss sample 0",
         [](Tables& t, SampleTableBoxes&) {
             // Sample numbers in stss count from 1, so 0 names no sample.
             t.stss = {{0, 5}};
         },
         "sample number 0"},
        {"stss repeated",
         [](Tables& t, SampleTableBoxes&) {
             t.stss = {{1, 5, 5}};
         },
         "do not increase"},
        {"stss decreasing past the samples",
         [](Tables& t, SampleTableBoxes&) {
             // Order is checked among numbers past the last sample as well, even though those mark
             // nothing in this track.
             t.stss = {{1, 50, 20}};
         },
         "do not increase"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Tables tables = SmallTrack();
        SampleTableBoxes unchanged;
        // The boxes do not exist until the tables are written, so the first call works on the
        // values and its box changes go into a throwaway object.
        test.change(tables, unchanged);
        const auto written = TestMedia::WriteTables(tables);
        Tables scratch = tables;
        // The second call is for the box changes. Its table changes land in a scratch copy that is
        // not written, so a case that appends an entry does not append it twice to what Build
        // reads.
        test.change(scratch, written->boxes);
        std::string why;
        const auto index = SampleIndex::Build(written->boxes, test.fileSize, kMaxSamples, &why);
        if (test.refusal == nullptr) {
            EXPECT_TRUE(index) << why;
            continue;
        }
        EXPECT_FALSE(index) << "expected refused: " << test.refusal;
        EXPECT_FALSE(why.empty());
    }
}

// Every lookup of the index of `t` against the tables expanded.
void ExpectLookupsMatch(const Tables& t) {
    const auto index = BuildOf(t);
    // A null index ends this function here; the lookups below would dereference it.
    ASSERT_TRUE(index);
    const std::vector<Expected> expected = TestMedia::ExpandTables(t);
    // Must be an ASSERT: the loops below use one number to index both sides.
    ASSERT_EQ(expected.size(), index->Count());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(expected[i].decodeTime, index->DecodeTime(i));
        EXPECT_EQ(expected[i].size, index->Size(i));
        EXPECT_EQ(expected[i].sync, index->IsSync(i));
        EXPECT_EQ(expected[i].presentationOffset, index->PresentationOffset(i));
    }
    EXPECT_EQ(expected.empty() ? 0 : expected.back().decodeTime, index->LastDecodeTime());

    // The extreme values catch arithmetic on the time that would overflow, and -1 is before the
    // first sample.
    std::vector<int64_t> times = {INT64_MIN, -1, 0, INT64_MAX};
    for (const Expected& sample : expected) {
        // One tick either side of each decode time tests both edges of each step, including the
        // joins between stts runs.
        for (int64_t near : {-1, 0, 1})
            times.push_back(sample.decodeTime + near);
    }
    if (!expected.empty())
        times.push_back(expected.back().decodeTime + 1000000);
    // A plain scan gives the reference answer: the first of several samples with equal times, or
    // the sample count when all are earlier.
    for (int64_t ticks : times) {
        uint32_t first = 0;
        while (first < expected.size() && expected[first].decodeTime < ticks)
            ++first;
        EXPECT_EQ(first, index->FirstAtOrAfter(ticks)) << "at " << ticks;
    }

    // Two ways to reach a sample are compared: one cursor stepped by Advance from sample 0, and a
    // new one from CursorAt for each sample. Both must give the same chunk and offset, so an error
    // carried along by stepping shows up.
    SampleIndex::Cursor cursor = index->CursorAt(0);
    for (uint32_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("cursor at sample " + std::to_string(i));
        EXPECT_EQ(i, cursor.sample);
        EXPECT_EQ(expected[i].chunk, cursor.chunk);
        EXPECT_EQ(expected[i].offset, cursor.offset);
        const SampleIndex::Cursor direct = index->CursorAt(i);
        EXPECT_EQ(i, direct.sample);
        EXPECT_EQ(expected[i].chunk, direct.chunk);
        EXPECT_EQ(expected[i].offset, direct.offset);
        index->Advance(&cursor);
    }
    // With the loop done, the stepped cursor is one past the last sample and must agree with
    // CursorAt(Count()) on sample and chunk. For an empty track this is also where it started.
    const SampleIndex::Cursor end = index->CursorAt(index->Count());
    EXPECT_EQ(index->Count(), end.sample);
    EXPECT_EQ(end.sample, cursor.sample);
    EXPECT_EQ(end.chunk, cursor.chunk);
    // Advance at the end must leave the sample number alone, and CursorAt beyond the end must give
    // the end.
    index->Advance(&cursor);
    EXPECT_EQ(end.sample, cursor.sample);
    EXPECT_EQ(index->Count(), index->CursorAt(index->Count() + 5).sample);
}

TEST(SampleIndex, LookupsGiveWhatTheTablesSay) {
    const struct {
        const char* name;
        std::function<void(Tables&)> change;
    } cases[] = {
        {"runs and chunks of one and of three samples", [](Tables&) {}},
        {"runs of delta 0",
         [](Tables& t) {
             // The decode times are 0 four times, 10 once and 20 five times. FirstAtOrAfter(0)
             // must give sample 0, 11 must give sample 5 and 21 the count, 10.
             t.stts = {{3, 0}, {2, 10}, {1, 0}, {3, 0}, {1, 7}};
         }},
        {"sync samples, some past the end",
         [](Tables& t) {
             t.stss = {{1, 2, 7, 10, 11}};
         }},
        {"one sync sample", [](Tables& t) { t.stss = {{4}}; }},
        {"no sync sample within the samples", [](Tables& t) { t.stss = {{12}}; }},
        {"every sample sync by the stss",
         [](Tables& t) {
             t.stss = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
         }},
        {"presentation offsets in runs",
         [](Tables& t) {
             // Entries with a count of 0 or -3 are skipped and the last one begins after sample 9,
             // leaving 200 for samples 0 and 1, 100 for 2 to 4 and 300 for 5 to 9.
             t.ctts = {{{2, 200}, {0, 7}, {-3, 9}, {3, 100}, {5, 300}, {4, 1}}};
         }},
        {"presentation offsets in runs, a negative one shifting",
         [](Tables& t) {
             // The -100 is outside the last two entries, so 100 is added throughout: the offsets
             // become 0, 150 and 100.
             t.ctts = {{{5, -100}, {3, 50}, {2, 0}}};
         }},
        {"presentation offsets one per sample, negative ones shifting",
         [](Tables& t) {
             // The shift is 200, from sample 1. The -900 is in the second last entry and does not
             // count towards it, so sample 8 ends up at -700.
             t.ctts = {{{1, 100},
                        {1, -200},
                        {1, 0},
                        {1, 300},
                        {1, -50},
                        {1, 20},
                        {1, 40},
                        {1, 10},
                        {1, -900},
                        {1, 5}}};
         }},
        {"negative offsets in the last two entries not shifting",
         [](Tables& t) {
             // Both negative offsets are in the last two entries, so nothing shifts, and the size
             // of the last one does not drop the table.
             t.ctts = {{{8, 10}, {1, -500}, {1, -(1 << 29)}}};
         }},
        {"huge offsets in the last two entries kept",
         [](Tables& t) {
             t.ctts = {{{8, -4}, {1, (1 << 28) + 1}, {1, 1 << 30}}};
         }},
        {"ctts dropped for a huge offset",
         [](Tables& t) {
             // The two zero entries push the huge offset out of the last two, and so the whole
             // table goes, where the case above keeps it.
             t.ctts = {{{8, -4}, {1, -(1 << 28) - 1}, {1, 0}, {1, 0}}};
         }},
        {"ctts of no counted entry",
         [](Tables& t) {
             t.ctts = {{{0, 4}, {-2, 8}}};
         }},
        {"one chunk of every sample",
         [](Tables& t) {
             t.stsc = {{1, 10, 1}};
             t.chunkOffsets = {8};
         }},
        {"chunks of one sample",
         [](Tables& t) {
             t.stsc = {{1, 1, 1}};
             // Chunk offsets need not increase and may be 0. There are 11 for 10 samples, so the
             // one at 1000 stays unused.
             t.chunkOffsets = {900, 800, 700, 600, 500, 400, 300, 200, 100, 0, 1000};
         }},
        {"co64 above 4 GiB",
         [](Tables& t) {
             t.co64 = true;
             // Offsets below and above 32 bits are mixed and out of order, so cutting any of the
             // large ones to 32 bits would give a wrong position.
             t.chunkOffsets = {uint64_t(5) << 30, 1000,
                               uint64_t(9) << 32, (uint64_t(1) << 39) + 7,
                               uint64_t(3) << 32, uint64_t(1) << 32};
         }},
        {"stz2 4-bit sizes, an odd count",
         [](Tables& t) {
             // Nine 4-bit sizes take four and a half bytes, which leaves half of the last byte as
             // padding. The stts is replaced to count 9 samples as well.
             t.compactBits = 4;
             t.sizes = {15, 1, 2, 3, 4, 5, 6, 7, 8};
             t.stts = {{9, 3}};
         }},
        {"stz2 4-bit sizes, an even count",
         [](Tables& t) {
             t.compactBits = 4;
             t.sizes = {15, 1, 2, 3, 4, 5, 6, 7, 8, 14};
         }},
        {"stz2 8-bit sizes",
         [](Tables& t) {
             t.compactBits = 8;
             // 255 is the largest 8-bit size, and like 200 it would turn negative if read as a
             // signed byte.
             t.sizes = {255, 1, 2, 3, 4, 5, 6, 7, 8, 200};
         }},
        {"stz2 16-bit sizes",
         [](Tables& t) {
             t.compactBits = 16;
             t.sizes = {65535, 1, 2, 3, 4, 5, 6, 7, 8, 300};
         }},
        {"one size for all",
         [](Tables& t) {
             t.sizes.clear();
             t.sizeForAll = 33;
             t.sampleCount = 10;
         }},
        {"no samples",
         [](Tables& t) {
             // Starts from empty tables, then adds a ctts and an stss that speak of samples the
             // track does not have.
             t = Tables();
             t.ctts = {{{3, 4}}};
             t.stss = {{1}};
         }},
        {"no samples, spare chunks",
         [](Tables& t) {
             // Keeps the stsc and the six chunk offsets, so there are chunks but nothing to put in
             // them.
             t.sizes.clear();
             t.stts.clear();
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Tables tables = SmallTrack();
        test.change(tables);
        ExpectLookupsMatch(tables);
    }
}

TEST(SampleIndex, NegativeOffsetsOutsideTheLastTwoEntriesShiftEveryOffset) {
    Tables t = SmallTrack();
    // The shift is the largest negative offset outside the last two entries, here 200. The -900
    // covers no sample and the -300 is in the second last entry, so neither counts.
    t.ctts = {{{2, 100}, {2, -200}, {0, -900}, {4, -50}, {1, -300}, {1, 40}}};
    const auto index = BuildOf(t);
    ASSERT_TRUE(index);
    EXPECT_EQ(200, index->DtsShift());
    EXPECT_EQ(300, index->PresentationOffset(0));
    EXPECT_EQ(0, index->PresentationOffset(2));
    // The shift is still added to the last entries: -300 + 200 = -100, so an offset can stay
    // negative.
    EXPECT_EQ(-100, index->PresentationOffset(8));
    // Here the only negative offsets are in the last two entries, so there is no shift.
    t.ctts = {{{8, 100}, {1, -200}, {1, -300}}};
    EXPECT_EQ(0, BuildOf(t)->DtsShift());
}

// A two-hour film at 24 frames per second with B-frames (one ctts entry per
// sample, a key frame every 48), and its AAC track at 48 kHz, laid out as
// ffmpeg interleaves them: a chunk per video frame, chunks of two audio
// frames and of one (15 frames in 8 chunks).
TEST(SampleIndex, HoldsAFilmInLittleMemory) {
    Tables video;
    const uint32_t frames = 2 * 3600 * 24;
    video.stts = {{frames, 512}};
    // The ctts and stss are optional and absent by default, so each needs an empty list before
    // entries can be added.
    video.ctts.emplace();
    video.stss.emplace();
    for (uint32_t i = 0; i < frames; ++i) {
        video.sizes.push_back(1000 + i % 5000);
        // The offsets go 0, 512, 1024 and round again. Neighbours always differ, so joining equal
        // entries into runs saves nothing.
        video.ctts->push_back({1, int32_t(512 * (i % 3))});
        if (i % 48 == 0)
            video.stss->push_back(i + 1);
        // The last offset is 172799 * 10000, about 1.7 billion, which still fits in the 4 bytes
        // that the limit below allows for it.
        video.chunkOffsets.push_back(uint64_t(i) * 10000);
    }
    video.stsc = {{1, 1, 1}};
    Tables audio;
    const uint32_t audioFrames = 2 * 3600 * 48000 / 1024;
    audio.stts = {{audioFrames, 1024}};
    for (uint32_t i = 0; i < audioFrames; ++i)
        audio.sizes.push_back(200 + i % 180);
    for (uint32_t sample = 0; sample < audioFrames;) {
        const uint32_t chunk = uint32_t(audio.chunkOffsets.size());
        // Seven chunks of two and one of one make 15 frames. The 337500 audio frames are exactly
        // 22500 such groups, so the loop ends on a full group.
        const uint32_t perChunk = chunk % 8 == 7 ? 1 : 2;
        // An stsc entry is written only where the samples per chunk change, at the first and the
        // last chunk of each group of eight. First chunks count from 1.
        if (chunk % 8 == 0 || chunk % 8 == 7)
            audio.stsc.push_back({chunk + 1, perChunk, 1});
        audio.chunkOffsets.push_back(uint64_t(chunk) * 10000 + 6000);
        sample += perChunk;
    }

    const auto videoIndex = BuildOf(video);
    const auto audioIndex = BuildOf(audio);
    ASSERT_TRUE(videoIndex && audioIndex);
    const size_t bytes = videoIndex->MemoryBytes() + audioIndex->MemoryBytes();
    const size_t samples = size_t(frames) + audioFrames;
    // At most a size, an offset and a chunk's offset and first sample per
    // sample at their widest (4 bytes each), and a sync sample per 48 frames.
    const size_t chunks = video.chunkOffsets.size() + audio.chunkOffsets.size();
    // For 510300 samples and 352800 chunks this comes to 5573296 bytes, with 4096 of them for
    // fixed overhead. It is the tightest of the three limits; the next is 6291456.
    EXPECT_LE(bytes, samples * 4 + size_t(frames) * 4 + frames / 48 * 4 + chunks * 8 + 4096);
    EXPECT_LE(bytes, size_t(6) << 20);
    EXPECT_LE(bytes / samples, 12u);
    // Frame 172799 leaves 2 when divided by 3, and with no negative offsets there is no shift to
    // add.
    EXPECT_EQ(512 * 2, videoIndex->PresentationOffset(frames - 1));
    EXPECT_EQ(int64_t(audioFrames - 1) * 1024, audioIndex->LastDecodeTime());
    EXPECT_EQ(audioFrames - 1, audioIndex->CursorAt(audioFrames - 1).sample);
}

}  // namespace
