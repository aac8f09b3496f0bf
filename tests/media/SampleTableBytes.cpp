/*
 * Turns one set of table entries into two independent results. WriteTables lays the entries out as
 * big-endian box payloads, while ExpandTables works out each sample's facts directly from the same
 * entries without reading those bytes. The entry counts that tests may falsify reach only the
 * written boxes, so the expansion describes the entries really given. In the expansion, sizes come
 * first because the file offsets are sums of them.
 */
#include "SampleTableBytes.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace TestMedia {
namespace {

// Big-endian fields of a box payload, from its version and flags on.
class Payload {
public:
    Payload& U8(uint8_t value) { return Put(value, 1); }
    Payload& U16(uint16_t value) { return Put(value, 2); }
    Payload& U32(uint32_t value) { return Put(value, 4); }
    Payload& U64(uint64_t value) { return Put(value, 8); }
    std::vector<uint8_t> bytes;

private:
    // Pushes the highest byte first: a width of 2 and 0x0102 give 01, then 02.
    Payload& Put(uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back(uint8_t(value >> (8 * i)));
        return *this;
    }
};

// Samples past the last ctts entry keep offset 0. With offsets -2, 3, -5 for one sample each, only
// the first entry counts towards the shift, which becomes 2, and the samples get 0, 5 and -3.
void ExpandOffsets(const std::vector<Offset>& ctts, std::vector<Expected>* samples) {
    std::vector<int64_t> offsets;
    int64_t shift = 0;
    for (size_t i = 0; i < ctts.size(); ++i) {
        for (int32_t n = 0; n < ctts[i].count; ++n)
            offsets.push_back(ctts[i].offset);
        if (ctts[i].count <= 0 || i + 2 >= ctts.size())
            continue;
        // Returning before the final loop leaves every presentation offset at its default of 0.
        if (std::llabs(ctts[i].offset) > (int64_t(1) << 28))
            return;
        shift = std::max<int64_t>(shift, -int64_t(ctts[i].offset));
    }
    for (size_t i = 0; i < samples->size() && i < offsets.size(); ++i)
        (*samples)[i].presentationOffset = offsets[i] + shift;
}

}  // namespace

void WrittenTables::Keep(Media::Box* box, uint32_t type, std::vector<uint8_t> payload) {
    payloads.push_back(std::move(payload));
    // Must come before data() is taken, since reserving can move the buffer.
    payloads.back().reserve(1);  // a box without bytes still has a place
    box->type = type;
    box->payload = payloads.back().data();
    box->size = payloads.back().size();
}

std::unique_ptr<WrittenTables> WriteTables(const Tables& t) {
    auto written = std::make_unique<WrittenTables>();
    written->payloads.reserve(16);
    Media::SampleTableBoxes& boxes = written->boxes;
    Payload stts;
    stts.U32(0).U32(t.sttsClaim.value_or(uint32_t(t.stts.size())));
    for (const Run& run : t.stts)
        stts.U32(run.count).U32(run.delta);
    written->Keep(&boxes.stts, Media::FourCc("stts"), stts.bytes);
    if (t.ctts) {
        Payload ctts;
        // Version 1 of ctts, in which offsets are signed.
        ctts.U32(0x01000000).U32(t.cttsClaim.value_or(uint32_t(t.ctts->size())));
        for (const Offset& entry : *t.ctts)
            ctts.U32(uint32_t(entry.count)).U32(uint32_t(entry.offset));
        written->Keep(&boxes.ctts, Media::FourCc("ctts"), ctts.bytes);
    }
    Payload stsc;
    stsc.U32(0).U32(t.stscClaim.value_or(uint32_t(t.stsc.size())));
    for (const ChunkEntry& entry : t.stsc)
        stsc.U32(entry.firstChunk).U32(entry.perChunk).U32(entry.description);
    written->Keep(&boxes.stsc, Media::FourCc("stsc"), stsc.bytes);
    Payload chunks;
    chunks.U32(0).U32(t.chunkClaim.value_or(uint32_t(t.chunkOffsets.size())));
    // An stco field keeps the low 32 bits, whereas ExpandTables keeps all 64, so offsets from 2^32
    // on need co64 for the two to agree.
    for (uint64_t offset : t.chunkOffsets)
        t.co64 ? chunks.U64(offset) : chunks.U32(uint32_t(offset));
    if (t.co64)
        written->Keep(&boxes.co64, Media::FourCc("co64"), chunks.bytes);
    else
        written->Keep(&boxes.stco, Media::FourCc("stco"), chunks.bytes);
    const uint32_t sizeCount = t.sizeClaim.value_or(t.Count());
    Payload sizes;
    if (t.compactBits == 0) {
        sizes.U32(0).U32(t.sizeForAll).U32(sizeCount);
        for (uint32_t size : t.sizes)
            sizes.U32(size);
        written->Keep(&boxes.stsz, Media::FourCc("stsz"), sizes.bytes);
    } else {
        sizes.U32(0).U16(0).U8(0).U8(uint8_t(t.compactBits)).U32(sizeCount);
        // Fields of 4 bits go two to a byte, the earlier sample in the high half, so only even
        // indexes write. Sizes 3, 5, 7 become 0x35, 0x70, the last half byte being padding.
        for (size_t i = 0; i < t.sizes.size(); ++i) {
            if (t.compactBits == 16)
                sizes.U16(uint16_t(t.sizes[i]));
            else if (t.compactBits == 8)
                sizes.U8(uint8_t(t.sizes[i]));
            else if (i % 2 == 0)
                sizes.U8(uint8_t(t.sizes[i] << 4 |
                                 (i + 1 < t.sizes.size() ? t.sizes[i + 1] & 0x0F : 0)));
        }
        written->Keep(&boxes.stz2, Media::FourCc("stz2"), sizes.bytes);
    }
    if (t.stss) {
        Payload stss;
        stss.U32(0).U32(t.stssClaim.value_or(uint32_t(t.stss->size())));
        for (uint32_t number : *t.stss)
            stss.U32(number);
        written->Keep(&boxes.stss, Media::FourCc("stss"), stss.bytes);
    }
    return written;
}

std::vector<Expected> ExpandTables(const Tables& t) {
    std::vector<Expected> samples(t.Count());
    for (uint32_t i = 0; i < samples.size(); ++i)
        samples[i].size = t.sizeForAll != 0 ? t.sizeForAll : t.sizes[i];
    uint32_t sample = 0;
    int64_t time = 0;
    for (const Run& run : t.stts) {
        // The time carries on from run to run: runs of 2 samples by 10 and 1 by 5 give 0, 10, 20.
        for (uint32_t n = 0; n < run.count; ++n, time += run.delta)
            samples[sample++].decodeTime = time;
    }
    sample = 0;
    for (uint32_t chunk = 0; chunk < t.chunkOffsets.size() && sample < samples.size(); ++chunk) {
        size_t entry = 0;
        // firstChunk counts from 1 and `chunk` from 0. With entries starting at chunks 1 and 3,
        // indexes 0 and 1 use the first and index 2 the second, which then holds to the end.
        while (entry + 1 < t.stsc.size() && t.stsc[entry + 1].firstChunk <= chunk + 1)
            ++entry;
        uint64_t offset = t.chunkOffsets[chunk];
        for (uint32_t n = 0; n < t.stsc[entry].perChunk && sample < samples.size(); ++n) {
            samples[sample].chunk = chunk;
            samples[sample].offset = offset;
            // Samples lie back to back in a chunk: sizes 10, 20, 30 from 100 start at 100, 110,
            // 130.
            offset += samples[sample++].size;
        }
    }
    // Without an stss every sample stays sync; with an empty one none is. Its numbers count from
    // 1, and those past the last sample are ignored.
    if (t.stss) {
        for (Expected& s : samples)
            s.sync = false;
        for (uint32_t number : *t.stss) {
            if (number <= samples.size())
                samples[number - 1].sync = true;
        }
    }
    if (t.ctts)
        ExpandOffsets(*t.ctts, &samples);
    return samples;
}

}  // namespace TestMedia
