// SampleIndex: reads the sample tables of one track once, checks them against
// one another and against the file, and keeps them compact.
//
// What is taken as plain, and so read with this index; anything else leaves
// the file to libavformat's reading, whose handling of odd tables this index
// does not imitate:
// - one size table (stsz, or stz2 with 4-, 8- or 16-bit fields), one chunk
//   offset table (stco or co64), one stts, at most one ctts and stss, no stps;
//   every table's entries inside its box;
// - stts: every run of at least one sample, deltas below 2^31, the runs adding
//   up to the size table's sample count exactly;
// - stsc: first chunks rising from 1, at least one sample per chunk, sample
//   description 1 throughout; the chunks holding every sample (samples and
//   chunks beyond are left out);
// - every sample of 1 to 0x3FFFFFFF bytes and whole inside the file;
// - stss: sample numbers rising from 1 (an empty stss: no sync sample);
// - ctts: read as libavformat reads it: entries of no sample skipped, the
//   whole table dropped (no offsets) when an offset beyond 2^28 lies before
//   its last two entries, decode times moved back by the largest negative
//   offset before them; the table covering every sample or none.
#include "core/media/Mp4SampleIndex.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace Media {
namespace {

constexpr uint32_t kMaxSampleSize = 0x3FFFFFFF;
// libavformat drops a ctts holding an offset beyond this (except in its last
// two entries) and presents every sample at its decode time.
constexpr int64_t kLargestOffset = int64_t(1) << 28;

// Reads the version and flags of a full box, then its entry count; false when
// the box is too short.
bool ReadCount(ByteReader& reader, uint32_t* count) {
    reader.Skip(4);
    *count = reader.U32();
    return reader.Ok();
}

// Whether `count` entries of `bytes` bytes each fit in what `reader` has left.
bool Fits(const ByteReader& reader, uint64_t count, uint64_t bytes) {
    return count * bytes <= reader.Remaining();
}

template <typename T>
size_t Capacity(const std::vector<T>& values) {
    return values.capacity() * sizeof(T);
}

}  // namespace

class SampleIndexBuilder {
public:
    SampleIndexBuilder(SampleIndex& index, const SampleTableBoxes& tables, int64_t fileSize,
                       uint64_t maxSamples, std::string* why)
        : index(index), tables(tables), fileSize(fileSize), maxSamples(maxSamples), why(*why) {}

    bool Build() { return Tables() && Sizes() && Times() && Offsets() && Chunks() && Syncs(); }

private:
    bool Refuse(const char* reason) {
        why = reason;
        return false;
    }

    bool Tables() {
        if (tables.duplicated)
            return Refuse("a sample table given twice");
        if ((tables.stsz.payload != nullptr) == (tables.stz2.payload != nullptr))
            return Refuse("not one sample size table");
        if ((tables.stco.payload != nullptr) == (tables.co64.payload != nullptr))
            return Refuse("not one chunk offset table");
        if (tables.stts.payload == nullptr || tables.stsc.payload == nullptr)
            return Refuse("no stts or stsc");
        if (tables.stps.payload != nullptr)
            return Refuse("partial sync samples (stps)");
        return true;
    }

    bool Sizes() {
        const bool compact = tables.stz2.payload != nullptr;
        ByteReader reader = (compact ? tables.stz2 : tables.stsz).Reader();
        reader.Skip(4);
        const uint32_t field = reader.U32();  // stsz: the size of all; stz2: the field width
        const uint32_t count = reader.U32();
        if (!reader.Ok())
            return Refuse("a sample size table too short");
        if (count > maxSamples)
            return Refuse("more samples than the file can hold");
        index.count = count;
        if (!compact) {
            if (field != 0)
                return CheckSize(field) && (index.constantSize = field, true);
            if (!Fits(reader, count, 4))
                return Refuse("a sample size table larger than its box");
            index.sizes32.resize(count);
            for (uint32_t& size : index.sizes32) {
                size = reader.U32();
                if (!CheckSize(size))
                    return false;
            }
            return true;
        }
        const uint32_t width = field & 0xFF;
        if (width != 4 && width != 8 && width != 16)
            return Refuse("an stz2 field width other than 4, 8 or 16");
        if ((uint64_t(count) * width + 7) / 8 > reader.Remaining())
            return Refuse("a sample size table larger than its box");
        if (width == 16) {
            index.sizes16.resize(count);
            for (uint16_t& size : index.sizes16) {
                size = reader.U16();
                if (!CheckSize(size))
                    return false;
            }
            return true;
        }
        index.sizes8.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            if (width == 8) {
                index.sizes8[i] = reader.U8();
            } else {
                if (i % 2 == 0)
                    nibbles = reader.U8();
                index.sizes8[i] = uint8_t(i % 2 == 0 ? nibbles >> 4 : nibbles & 0x0F);
            }
            if (!CheckSize(index.sizes8[i]))
                return false;
        }
        return true;
    }

    bool CheckSize(uint32_t size) {
        if (size == 0 || size > kMaxSampleSize)
            return Refuse("a sample of no bytes or of more than 1 GiB");
        return true;
    }

    bool Times() {
        ByteReader reader = tables.stts.Reader();
        uint32_t entries = 0;
        if (!ReadCount(reader, &entries) || !Fits(reader, entries, 8))
            return Refuse("an stts larger than its box");
        uint64_t samples = 0;
        int64_t time = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t count = reader.U32();
            const uint32_t delta = reader.U32();
            if (count == 0 || delta >= 0x80000000u)
                return Refuse("an stts run of no sample or of a negative delta");
            if (index.timeRunDelta.empty() || index.timeRunDelta.back() != delta) {
                index.timeRunFirst.push_back(uint32_t(std::min<uint64_t>(samples, UINT32_MAX)));
                index.timeRunStart.push_back(time);
                index.timeRunDelta.push_back(delta);
            }
            samples += count;
            if (samples > index.count)
                return Refuse("an stts of more samples than the size table");
            time += int64_t(count) * delta;  // below 2^63: 2^32 samples of 2^31 at most
        }
        if (samples != index.count)
            return Refuse("an stts of fewer samples than the size table");
        index.timeRunFirst.shrink_to_fit();
        index.timeRunStart.shrink_to_fit();
        index.timeRunDelta.shrink_to_fit();
        return true;
    }

    bool Offsets() {
        if (tables.ctts.payload == nullptr)
            return true;
        ByteReader reader = tables.ctts.Reader();
        uint32_t entries = 0;
        if (!ReadCount(reader, &entries) || !Fits(reader, entries, 8))
            return Refuse("a ctts larger than its box");
        struct Run {
            uint32_t count;
            int32_t offset;
        };
        std::vector<Run> runs;
        int64_t shift = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const int32_t count = int32_t(reader.U32());
            const int32_t offset = int32_t(reader.U32());
            if (count <= 0)
                continue;  // skipped, as libavformat skips it
            runs.push_back({uint32_t(count), offset});
            // The last two entries are exempt from both rules below.
            if (uint64_t(i) + 2 >= entries)
                continue;
            if (std::abs(int64_t(offset)) > kLargestOffset) {
                index.dtsShift = shift;  // moved back already, yet no offsets
                return true;
            }
            shift = std::max(shift, -int64_t(offset));
        }
        index.dtsShift = shift;
        index.offsetsKept = true;
        uint64_t covered = 0;
        for (const Run& run : runs) {
            if (covered >= index.count)
                break;
            covered += run.count;
        }
        if (covered == 0)
            return true;
        if (covered < index.count)
            return Refuse("a ctts that covers only some samples");
        index.offsetsCovered = index.count;
        Keep(runs);
        return true;
    }

    template <typename Runs>
    void Keep(const Runs& runs) {
        size_t used = 0;
        uint64_t first = 0;
        for (; used < runs.size() && first < index.count; ++used)
            first += runs[used].count;
        // Runs cost 12 bytes each, one offset per sample 4 bytes.
        if (uint64_t(used) * 12 > uint64_t(index.count) * 4) {
            index.offsetPerSample.reserve(index.count);
            for (size_t r = 0; r < used; ++r) {
                for (uint32_t k = 0;
                     k < runs[r].count && index.offsetPerSample.size() < index.count; ++k)
                    index.offsetPerSample.push_back(runs[r].offset);
            }
            return;
        }
        first = 0;
        for (size_t r = 0; r < used; ++r) {
            const int64_t value = index.dtsShift + runs[r].offset;
            if (index.offsetRunValue.empty() || index.offsetRunValue.back() != value) {
                index.offsetRunFirst.push_back(uint32_t(first));
                index.offsetRunValue.push_back(value);
            }
            first += runs[r].count;
        }
        index.offsetRunFirst.shrink_to_fit();
        index.offsetRunValue.shrink_to_fit();
    }

    bool Chunks() {
        const bool wide = tables.co64.payload != nullptr;
        ByteReader offsets = (wide ? tables.co64 : tables.stco).Reader();
        uint32_t chunkCount = 0;
        if (!ReadCount(offsets, &chunkCount) || !Fits(offsets, chunkCount, wide ? 8 : 4))
            return Refuse("a chunk offset table larger than its box");
        ByteReader map = tables.stsc.Reader();
        uint32_t entries = 0;
        if (!ReadCount(map, &entries) || !Fits(map, entries, 12))
            return Refuse("an stsc larger than its box");
        if (index.count == 0)
            return true;
        uint32_t entry = 0;
        uint32_t perChunk = 0;
        uint32_t nextFirst = 0;  // first chunk of the next stsc entry (1-based), 0: none
        if (!NextMapEntry(map, &entry, entries, chunkCount, &perChunk, &nextFirst, 0))
            return false;
        uint64_t sample = 0;
        for (uint32_t chunk = 1; sample < index.count; ++chunk) {
            if (chunk > chunkCount)
                return Refuse("chunks that hold fewer samples than the size table");
            if (nextFirst != 0 && chunk == nextFirst &&
                !NextMapEntry(map, &entry, entries, chunkCount, &perChunk, &nextFirst, chunk))
                return false;
            const uint64_t at = wide ? offsets.U64() : offsets.U32();
            if (!Place(at, uint32_t(sample), perChunk))
                return false;
            index.chunkOffset.push_back(at);
            index.chunkFirst.push_back(uint32_t(sample));
            sample += perChunk;
        }
        index.chunkOffset.shrink_to_fit();
        index.chunkFirst.shrink_to_fit();
        return true;
    }

    // Takes the next stsc entry, which must begin at `expected` + 1 when it
    // is the first, and after the previous one otherwise.
    bool NextMapEntry(ByteReader& map, uint32_t* entry, uint32_t entries, uint32_t chunkCount,
                      uint32_t* perChunk, uint32_t* nextFirst, uint32_t current) {
        if (*entry >= entries)
            return Refuse("an empty stsc");
        const uint32_t first = map.U32();
        *perChunk = map.U32();
        const uint32_t description = map.U32();
        ++*entry;
        if ((current == 0 ? first != 1 : first != current) || *perChunk == 0 || description != 1 ||
            first > chunkCount)
            return Refuse("an stsc out of the ordinary");
        *nextFirst = 0;
        if (*entry < entries) {
            ByteReader peek = map;
            *nextFirst = peek.U32();
            if (*nextFirst <= first)
                return Refuse("an stsc whose chunks do not rise");
        }
        return true;
    }

    // Checks that the samples [first, first + count) of a chunk at file offset
    // `at` lie whole inside the file (those up to the sample count).
    bool Place(uint64_t at, uint32_t first, uint32_t count) {
        const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(first) + count, index.count));
        uint64_t offset = at;
        for (uint32_t i = first; i < end; ++i) {
            const uint32_t size = index.Size(i);
            if (offset > uint64_t(fileSize) || size > uint64_t(fileSize) - offset)
                return Refuse("a sample beyond the end of the file");
            offset += size;
        }
        return true;
    }

    bool Syncs() {
        if (tables.stss.payload == nullptr)
            return true;
        index.allSync = false;
        ByteReader reader = tables.stss.Reader();
        uint32_t entries = 0;
        if (!ReadCount(reader, &entries) || !Fits(reader, entries, 4))
            return Refuse("an stss larger than its box");
        uint32_t previous = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t number = reader.U32();
            if (number <= previous)
                return Refuse("an stss whose sample numbers do not rise from 1");
            previous = number;
            if (number <= index.count)
                index.syncSamples.push_back(number - 1);
        }
        index.syncSamples.shrink_to_fit();
        return true;
    }

    SampleIndex& index;
    const SampleTableBoxes& tables;
    const int64_t fileSize;
    const uint64_t maxSamples;
    std::string& why;
    uint8_t nibbles = 0;
};

std::unique_ptr<SampleIndex> SampleIndex::Build(const SampleTableBoxes& tables, int64_t fileSize,
                                                uint64_t maxSamples, std::string* why) {
    std::unique_ptr<SampleIndex> index(new (std::nothrow) SampleIndex);
    if (!index) {
        *why = "out of memory";
        return nullptr;
    }
    try {
        SampleIndexBuilder builder(*index, tables, fileSize,
                                   std::min<uint64_t>(maxSamples, UINT32_MAX), why);
        if (!builder.Build())
            return nullptr;
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
        return nullptr;
    }
    return index;
}

int64_t SampleIndex::DecodeTime(uint32_t i) const {
    const size_t run = size_t(std::upper_bound(timeRunFirst.begin(), timeRunFirst.end(), i) -
                              timeRunFirst.begin()) -
                       1;
    return timeRunStart[run] + int64_t(i - timeRunFirst[run]) * timeRunDelta[run];
}

int64_t SampleIndex::PresentationOffset(uint32_t i) const {
    if (!offsetsKept || i >= offsetsCovered)
        return 0;
    if (!offsetPerSample.empty())
        return dtsShift + offsetPerSample[i];
    const size_t run = size_t(std::upper_bound(offsetRunFirst.begin(), offsetRunFirst.end(), i) -
                              offsetRunFirst.begin()) -
                       1;
    return offsetRunValue[run];
}

uint32_t SampleIndex::Size(uint32_t i) const {
    if (constantSize != 0)
        return constantSize;
    if (!sizes32.empty())
        return sizes32[i];
    if (!sizes16.empty())
        return sizes16[i];
    return sizes8[i];
}

bool SampleIndex::IsSync(uint32_t i) const {
    return allSync || std::binary_search(syncSamples.begin(), syncSamples.end(), i);
}

uint32_t SampleIndex::FirstAtOrAfter(int64_t ticks) const {
    if (count == 0 || ticks <= 0)
        return 0;
    // The first run that starts at or after the time; the one before it may
    // reach it part way.
    const size_t run = size_t(std::lower_bound(timeRunStart.begin(), timeRunStart.end(), ticks) -
                              timeRunStart.begin());
    const uint32_t runEnd = run < timeRunFirst.size() ? timeRunFirst[run] : count;
    if (run > 0 && timeRunDelta[run - 1] > 0) {
        const uint64_t delta = timeRunDelta[run - 1];
        const uint64_t steps = (uint64_t(ticks - timeRunStart[run - 1]) + delta - 1) / delta;
        const uint64_t sample = timeRunFirst[run - 1] + steps;
        if (sample < runEnd)
            return uint32_t(sample);
    }
    return runEnd;
}

int64_t SampleIndex::LastDecodeTime() const {
    return count == 0 ? 0 : DecodeTime(count - 1);
}

SampleIndex::Cursor SampleIndex::CursorAt(uint32_t sample) const {
    Cursor cursor;
    cursor.sample = sample;
    if (sample >= count || chunkFirst.empty())
        return cursor;
    cursor.chunk = uint32_t(std::upper_bound(chunkFirst.begin(), chunkFirst.end(), sample) -
                            chunkFirst.begin()) -
                   1;
    cursor.offset = chunkOffset[cursor.chunk];
    for (uint32_t i = chunkFirst[cursor.chunk]; i < sample; ++i)
        cursor.offset += Size(i);
    return cursor;
}

void SampleIndex::Advance(Cursor* cursor) const {
    if (cursor->sample >= count)
        return;
    cursor->offset += Size(cursor->sample);
    ++cursor->sample;
    if (cursor->chunk + 1 < chunkFirst.size() && cursor->sample == chunkFirst[cursor->chunk + 1]) {
        ++cursor->chunk;
        cursor->offset = chunkOffset[cursor->chunk];
    }
}

size_t SampleIndex::MemoryBytes() const {
    return sizeof(*this) + Capacity(timeRunFirst) + Capacity(timeRunStart) +
           Capacity(timeRunDelta) + Capacity(offsetRunFirst) + Capacity(offsetRunValue) +
           Capacity(offsetPerSample) + Capacity(sizes32) + Capacity(sizes16) + Capacity(sizes8) +
           Capacity(chunkOffset) + Capacity(chunkFirst) + Capacity(syncSamples);
}

}  // namespace Media
