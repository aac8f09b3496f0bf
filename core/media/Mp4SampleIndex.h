// SampleIndex: the samples of one MP4 track as its sample tables (stbl) give
// them, kept compact: run-length decode times and composition offsets as the
// stts and ctts tables store them, sizes at the width of the size table,
// file offsets as chunk offsets plus the sizes before a sample in its chunk,
// each at the narrowest width that holds every value of the track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/media/Mp4Box.h"

namespace Media {

// The table boxes of one track's stbl, each the payload of the box (from its
// version and flags on); a box that is absent has a null payload. Where the
// stbl holds a box more than once, `duplicated` is set.
struct SampleTableBoxes {
    Box stts;  // decoding time to sample
    Box ctts;  // composition offsets; may be absent
    Box stsc;  // sample to chunk
    Box stco;  // chunk offsets, 32-bit (`co64` below when 64-bit)
    Box co64;
    Box stsz;  // sample sizes (`stz2` below when compact)
    Box stz2;
    Box stss;  // sync samples; absent: every sample is a sync sample
    Box stps;  // partial sync samples (open-GOP recovery points); may be absent
    bool duplicated = false;
    // The track holds an sbgp box of grouping type 'rap ' (random access
    // point groups): libavformat marks the samples of those groups as sync
    // samples too.
    bool randomAccessGroups = false;
};

class SampleIndex {
public:
    // Where a sample lies, for walking the index forwards in constant time
    // per step (see Advance).
    struct Cursor {
        uint32_t sample = 0;    // 0-based
        uint32_t chunk = 0;     // the chunk that holds it (0-based)
        uint32_t chunkEnd = 0;  // the first sample of the next chunk
        uint64_t offset = 0;    // its file offset
    };

    // Builds the index of tables that describe every sample plainly, each
    // sample whole inside a file of `fileSize` bytes. Null, with the reason
    // in `why`, for tables that are damaged or that a player's own reading
    // would take otherwise than plainly (see the .cpp); the caller reads such
    // a file another way. `maxSamples` bounds the sample count. `why` may be
    // null; it is emptied on success.
    static std::unique_ptr<SampleIndex> Build(const SampleTableBoxes& tables, int64_t fileSize,
                                              uint64_t maxSamples, std::string* why);

    uint32_t Count() const { return count; }
    // Decode time of sample `i` in media ticks, counted from the first sample.
    int64_t DecodeTime(uint32_t i) const;
    // The decoding duration of sample `i` in media ticks (its stts delta).
    uint32_t Duration(uint32_t i) const;
    // The presentation offset of sample `i` (presentation less decode time,
    // in media ticks) as an MP4 player's reading presents it: the ctts offset
    // plus DtsShift(); 0 without a ctts, or when the ctts is dropped as
    // damaged (see the .cpp).
    int64_t PresentationOffset(uint32_t i) const;
    // How far decode times move back so that no sample is presented before
    // it is decoded: the largest negative composition offset, negated; 0 when
    // there is none.
    int64_t DtsShift() const { return dtsShift; }
    uint32_t Size(uint32_t i) const;
    bool IsSync(uint32_t i) const;
    // The first sample whose decode time is at or after `ticks`; Count() when none.
    uint32_t FirstAtOrAfter(int64_t ticks) const;
    // The decode time of the last sample (0 for none).
    int64_t LastDecodeTime() const;

    Cursor CursorAt(uint32_t sample) const;
    // Moves `cursor` to the next sample; its offset is that sample's.
    void Advance(Cursor* cursor) const;

    // Heap bytes the index holds.
    size_t MemoryBytes() const;

private:
    friend class SampleIndexBuilder;
    SampleIndex() = default;

    uint32_t count = 0;
    // stts: runs of samples with one delta, and the first sample and decode
    // time of each run.
    std::vector<uint32_t> timeRunFirst;
    std::vector<int64_t> timeRunStart;
    std::vector<uint32_t> timeRunDelta;
    // ctts: runs of samples with one presentation offset (DtsShift
    // included), by first sample; or, when that is smaller, one per sample.
    int64_t dtsShift = 0;
    bool offsetsKept = false;     // a ctts that is not dropped
    uint32_t offsetsCovered = 0;  // samples with an offset (0 or all of them)
    std::vector<uint32_t> offsetRunFirst;
    std::vector<int64_t> offsetRunValue;
    std::vector<int16_t> offsetPerSample16;  // less dtsShift, when every one fits
    std::vector<int32_t> offsetPerSample32;
    // Sizes: one for all (`constantSize`), or at the width the table uses.
    uint32_t constantSize = 0;
    std::vector<uint32_t> sizes32;
    std::vector<uint16_t> sizes16;
    std::vector<uint8_t> sizes8;
    // Chunks: the file offset of each, 32-bit when every one fits; and runs
    // of chunks of one sample count each (as the stsc gives them), by their
    // first chunk and first sample, or, when that is smaller, the first
    // sample of each chunk.
    std::vector<uint32_t> chunkOffset32;
    std::vector<uint64_t> chunkOffset64;
    std::vector<uint32_t> chunkRunFirstChunk;
    std::vector<uint32_t> chunkRunFirstSample;
    std::vector<uint32_t> chunkRunSamples;  // samples per chunk
    std::vector<uint32_t> chunkFirst;

    uint64_t ChunkOffset(uint32_t chunk) const {
        return chunkOffset32.empty() ? chunkOffset64[chunk] : chunkOffset32[chunk];
    }
    // Sync samples, ascending; every sample is one when `allSync`.
    bool allSync = true;
    std::vector<uint32_t> syncSamples;
};

}  // namespace Media
