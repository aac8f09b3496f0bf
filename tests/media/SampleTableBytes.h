#pragma once

// A track's sample tables given as their entries, written as the bytes of
// their boxes, and expanded sample by sample the long way: what the sample
// index is checked against.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/media/Mp4SampleIndex.h"

namespace TestMedia {

struct Run {
    uint32_t count;
    uint32_t delta;
};
struct Offset {
    int32_t count;
    int32_t offset;
};
struct ChunkEntry {
    uint32_t firstChunk;
    uint32_t perChunk;
    uint32_t description;
};

// A track's tables as their entries; WriteTables() writes them.
struct Tables {
    std::vector<Run> stts;
    std::optional<std::vector<Offset>> ctts;
    std::vector<ChunkEntry> stsc;
    std::vector<uint64_t> chunkOffsets;
    bool co64 = false;
    uint32_t sizeForAll = 0;      // stsz's size of every sample; 0: `sizes`
    uint32_t sampleCount = 0;     // with sizeForAll
    std::vector<uint32_t> sizes;  // the size table
    unsigned compactBits = 0;     // stz2 with fields of this many bits; 0: stsz
    std::optional<std::vector<uint32_t>> stss;
    // Entry counts written in place of the true ones: boxes that claim more
    // entries than they hold.
    std::optional<uint32_t> sttsClaim, cttsClaim, stscClaim, chunkClaim, sizeClaim, stssClaim;

    uint32_t Count() const { return sizeForAll != 0 ? sampleCount : uint32_t(sizes.size()); }
};

// The written boxes of one track; `boxes` points into `payloads`.
struct WrittenTables {
    std::vector<std::vector<uint8_t>> payloads;
    Media::SampleTableBoxes boxes;

    void Keep(Media::Box* box, uint32_t type, std::vector<uint8_t> payload);
};

std::unique_ptr<WrittenTables> WriteTables(const Tables& tables);

// What the tables say of one sample.
struct Expected {
    uint64_t offset = 0;
    uint32_t size = 0;
    int64_t decodeTime = 0;
    bool sync = true;
    int64_t presentationOffset = 0;
    uint32_t chunk = 0;
};

// Every sample of `tables`, read the long way. The presentation offsets
// follow libavformat's rules for a ctts: entries of no samples are skipped,
// an offset beyond 2^28 outside the last two entries zeroes them all, and the
// largest negative offset outside those two is added to every one.
std::vector<Expected> ExpandTables(const Tables& tables);

}  // namespace TestMedia
