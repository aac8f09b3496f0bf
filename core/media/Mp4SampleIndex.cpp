// SampleIndex: reads the sample tables of one track once, checks them against
// one another and against the file, and keeps them compact.
//
// What is taken as plain, and so read with this index; anything else leaves
// the file to libavformat's reading, whose handling of odd tables this index
// does not imitate:
// - one size table (stsz, or stz2 with 4-, 8- or 16-bit fields), one chunk
//   offset table (stco or co64), one stts, at most one ctts and stss, no stps
//   and no random access point groups ('rap ' sbgp: libavformat counts their
//   samples as sync samples); every table's entries inside its box;
// - stts: every run of at least one sample, deltas below 2^31, the runs adding
//   up to the size table's sample count exactly; not a single run of delta 1
//   (libavformat reads such audio chunk by chunk);
// - stsc: first chunks rising from 1, each within the chunk offset table, at
//   least one sample per chunk and no more than the track holds, sample
//   description 1 throughout; the chunks holding every sample (samples and
//   chunks beyond are left out);
// - every sample of 1 to 0x3FFFFFFF bytes and whole inside the file;
// - stss: sample numbers rising from 1, at least one (libavformat makes
//   something of an empty one);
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
        if (tables.randomAccessGroups)
            return Refuse("random access point groups (sbgp 'rap ')");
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
            const uint8_t* table = reader.Bytes(size_t(count) * 4);
            if (table == nullptr)
                return Refuse("a sample size table larger than its box");
            uint32_t largest = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t size = ByteReader::BigEndian32(table + size_t(i) * 4);
                if (size == 0 || size > kMaxSampleSize)
                    return CheckSize(size);
                largest = std::max(largest, size);
            }
            // Kept at the narrowest width that holds them all.
            if (largest <= UINT16_MAX)
                Fill(index.sizes16, table, count);
            else
                Fill(index.sizes32, table, count);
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

    template <typename T>
    static void Fill(std::vector<T>& sizes, const uint8_t* table, uint32_t count) {
        sizes.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            sizes.push_back(T(ByteReader::BigEndian32(table + size_t(i) * 4)));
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
        if (entries == 1 && index.timeRunDelta.front() == 1)
            return Refuse("an stts of one run of delta 1");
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
        const uint8_t* table = reader.Bytes(size_t(entries) * 8);
        const auto countOf = [table](uint32_t i) {
            return int32_t(ByteReader::BigEndian32(table + size_t(i) * 8));
        };
        const auto offsetOf = [table](uint32_t i) {
            return int32_t(ByteReader::BigEndian32(table + size_t(i) * 8 + 4));
        };
        // First the rules that look at the table as a whole.
        int64_t shift = 0;
        uint64_t covered = 0;
        uint32_t used = 0;  // entries up to the one that covers the last sample
        uint32_t runs = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const int32_t count = countOf(i);
            if (count <= 0)
                continue;  // skipped, as libavformat skips it
            if (covered < index.count) {
                covered += uint32_t(count);
                used = i + 1;
                ++runs;
            }
            // The last two entries are exempt from both rules below.
            if (uint64_t(i) + 2 >= entries)
                continue;
            if (std::abs(int64_t(offsetOf(i))) > kLargestOffset) {
                index.dtsShift = shift;  // moved back already, yet no offsets
                return true;
            }
            shift = std::max(shift, -int64_t(offsetOf(i)));
        }
        index.dtsShift = shift;
        index.offsetsKept = true;
        if (covered == 0)
            return true;
        if (covered < index.count)
            return Refuse("a ctts that covers only some samples");
        index.offsetsCovered = index.count;
        // Runs cost 12 bytes each, one offset per sample 2 or 4 bytes.
        bool narrow = true;
        for (uint32_t i = 0; i < used && narrow; ++i)
            narrow = countOf(i) <= 0 || (offsetOf(i) >= INT16_MIN && offsetOf(i) <= INT16_MAX);
        const bool perSample = uint64_t(runs) * 12 > uint64_t(index.count) * (narrow ? 2 : 4);
        if (perSample && narrow)
            index.offsetPerSample16.reserve(index.count);
        else if (perSample)
            index.offsetPerSample32.reserve(index.count);
        uint64_t first = 0;
        for (uint32_t i = 0; i < used; ++i) {
            const int32_t count = countOf(i);
            if (count <= 0)
                continue;
            const int32_t offset = offsetOf(i);
            if (perSample) {
                const size_t samples =
                    size_t(std::min<uint64_t>(first + uint32_t(count), index.count) - first);
                if (narrow)
                    index.offsetPerSample16.insert(index.offsetPerSample16.end(), samples,
                                                   int16_t(offset));
                else
                    index.offsetPerSample32.insert(index.offsetPerSample32.end(), samples, offset);
            } else {
                const int64_t value = shift + offset;
                if (index.offsetRunValue.empty() || index.offsetRunValue.back() != value) {
                    index.offsetRunFirst.push_back(uint32_t(first));
                    index.offsetRunValue.push_back(value);
                }
            }
            first += uint32_t(count);
        }
        index.offsetRunFirst.shrink_to_fit();
        index.offsetRunValue.shrink_to_fit();
        return true;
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
        if (entries == 0)
            return Refuse("an empty stsc");
        // The runs of chunks, each of one sample count, up to the chunk that
        // holds the last sample.
        const uint8_t* runs = map.Bytes(size_t(entries) * 12);
        // Every entry names a chunk the offset table has (libavformat does not
        // open the file otherwise), in rising order.
        for (uint32_t e = 0; e < entries; ++e) {
            const uint32_t first = ByteReader::BigEndian32(runs + size_t(e) * 12);
            if (first == 0 || first > chunkCount ||
                (e > 0 && first <= ByteReader::BigEndian32(runs + size_t(e - 1) * 12)))
                return Refuse("an stsc whose chunks do not rise within the chunk offset table");
        }
        uint64_t sample = 0;
        uint32_t chunks = 0;  // chunks that hold samples
        for (uint32_t e = 0; e < entries && sample < index.count; ++e) {
            const uint32_t first = ByteReader::BigEndian32(runs + size_t(e) * 12);
            const uint32_t perChunk = ByteReader::BigEndian32(runs + size_t(e) * 12 + 4);
            const uint32_t description = ByteReader::BigEndian32(runs + size_t(e) * 12 + 8);
            const uint32_t next =
                e + 1 < entries ? ByteReader::BigEndian32(runs + size_t(e + 1) * 12) : 0;
            // More samples a chunk than the track holds: libavformat takes fewer.
            if (first != chunks + 1 || perChunk == 0 || perChunk > index.count ||
                description != 1 || first > chunkCount || (e + 1 < entries && next <= first))
                return Refuse("an stsc out of the ordinary");
            const uint64_t runChunks = e + 1 < entries
                                           ? uint64_t(std::min(next, chunkCount + 1)) - first
                                           : uint64_t(chunkCount) + 1 - first;
            const uint64_t needed = (index.count - sample + perChunk - 1) / perChunk;
            const uint64_t taken = std::min(runChunks, needed);
            index.chunkRunFirstChunk.push_back(chunks);
            index.chunkRunFirstSample.push_back(uint32_t(sample));
            index.chunkRunSamples.push_back(perChunk);
            chunks += uint32_t(taken);
            sample += taken * perChunk;
        }
        if (sample < index.count)
            return Refuse("chunks that hold fewer samples than the size table");
        const uint8_t* table = offsets.Bytes(size_t(chunkCount) * (wide ? 8 : 4));
        const auto offsetOf = [table, wide](uint32_t chunk) -> uint64_t {
            if (!wide)
                return ByteReader::BigEndian32(table + size_t(chunk) * 4);
            return uint64_t(ByteReader::BigEndian32(table + size_t(chunk) * 8)) << 32 |
                   ByteReader::BigEndian32(table + size_t(chunk) * 8 + 4);
        };
        uint64_t largest = 0;
        for (uint32_t chunk = 0; chunk < chunks; ++chunk)
            largest = std::max(largest, offsetOf(chunk));
        if (largest <= UINT32_MAX) {
            index.chunkOffset32.reserve(chunks);
            for (uint32_t chunk = 0; chunk < chunks; ++chunk)
                index.chunkOffset32.push_back(uint32_t(offsetOf(chunk)));
        } else {
            index.chunkOffset64.reserve(chunks);
            for (uint32_t chunk = 0; chunk < chunks; ++chunk)
                index.chunkOffset64.push_back(offsetOf(chunk));
        }
        // Every sample whole inside the file, chunk by chunk.
        const size_t runCount = index.chunkRunFirstChunk.size();
        for (size_t r = 0; r < runCount; ++r) {
            const uint32_t runEnd = r + 1 < runCount ? index.chunkRunFirstChunk[r + 1] : chunks;
            const uint32_t perChunk = index.chunkRunSamples[r];
            uint32_t first = index.chunkRunFirstSample[r];
            for (uint32_t chunk = index.chunkRunFirstChunk[r]; chunk < runEnd; ++chunk) {
                if (!Place(index.ChunkOffset(chunk), first, perChunk))
                    return false;
                first += perChunk;
            }
        }
        // Runs cost 12 bytes each, a first sample per chunk 4 bytes.
        if (uint64_t(runCount) * 12 > uint64_t(chunks) * 4) {
            index.chunkFirst.reserve(chunks);
            for (size_t r = 0; r < runCount; ++r) {
                const uint32_t runEnd = r + 1 < runCount ? index.chunkRunFirstChunk[r + 1] : chunks;
                for (uint32_t chunk = index.chunkRunFirstChunk[r]; chunk < runEnd; ++chunk)
                    index.chunkFirst.push_back(index.chunkRunFirstSample[r] +
                                               (chunk - index.chunkRunFirstChunk[r]) *
                                                   index.chunkRunSamples[r]);
            }
            std::vector<uint32_t>().swap(index.chunkRunFirstChunk);
            std::vector<uint32_t>().swap(index.chunkRunFirstSample);
            std::vector<uint32_t>().swap(index.chunkRunSamples);
        } else {
            index.chunkRunFirstChunk.shrink_to_fit();
            index.chunkRunFirstSample.shrink_to_fit();
            index.chunkRunSamples.shrink_to_fit();
        }
        return true;
    }

    // Checks that the samples [first, first + count) of a chunk at file offset
    // `at` lie whole inside the file (those up to the sample count).
    bool Place(uint64_t at, uint32_t first, uint32_t count) {
        const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(first) + count, index.count));
        // Sizes are below 2^30 and counts below 2^32: the sum cannot overflow.
        uint64_t bytes = 0;
        if (index.constantSize != 0) {
            bytes = uint64_t(end - first) * index.constantSize;
        } else if (!index.sizes32.empty()) {
            for (uint32_t i = first; i < end; ++i)
                bytes += index.sizes32[i];
        } else {
            for (uint32_t i = first; i < end; ++i)
                bytes += index.Size(i);
        }
        if (at > uint64_t(fileSize) || bytes > uint64_t(fileSize) - at)
            return Refuse("a sample beyond the end of the file");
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
        if (entries == 0)
            return Refuse("an stss without entries");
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
                                                uint64_t maxSamples, std::string* reason) {
    std::string ignored;
    std::string* why = reason != nullptr ? reason : &ignored;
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
        why->clear();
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

uint32_t SampleIndex::Duration(uint32_t i) const {
    const size_t run = size_t(std::upper_bound(timeRunFirst.begin(), timeRunFirst.end(), i) -
                              timeRunFirst.begin()) -
                       1;
    return timeRunDelta[run];
}

int64_t SampleIndex::PresentationOffset(uint32_t i) const {
    if (!offsetsKept || i >= offsetsCovered)
        return 0;
    if (!offsetPerSample16.empty())
        return dtsShift + offsetPerSample16[i];
    if (!offsetPerSample32.empty())
        return dtsShift + offsetPerSample32[i];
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
    if (sample >= count) {
        // The end: past the last sample, in no chunk.
        cursor.sample = count;
        cursor.chunk = uint32_t(std::max(chunkOffset32.size(), chunkOffset64.size()));
        cursor.chunkEnd = count;
        return cursor;
    }
    cursor.sample = sample;
    if (!chunkFirst.empty()) {
        cursor.chunk = uint32_t(std::upper_bound(chunkFirst.begin(), chunkFirst.end(), sample) -
                                chunkFirst.begin()) -
                       1;
        cursor.chunkEnd =
            cursor.chunk + 1 < chunkFirst.size() ? chunkFirst[cursor.chunk + 1] : count;
        cursor.offset = ChunkOffset(cursor.chunk);
        for (uint32_t i = chunkFirst[cursor.chunk]; i < sample; ++i)
            cursor.offset += Size(i);
        return cursor;
    }
    if (chunkRunFirstSample.empty())
        return cursor;
    const size_t run =
        size_t(std::upper_bound(chunkRunFirstSample.begin(), chunkRunFirstSample.end(), sample) -
               chunkRunFirstSample.begin()) -
        1;
    const uint32_t intoRun = (sample - chunkRunFirstSample[run]) / chunkRunSamples[run];
    cursor.chunk = chunkRunFirstChunk[run] + intoRun;
    const uint32_t chunkStart = chunkRunFirstSample[run] + intoRun * chunkRunSamples[run];
    cursor.chunkEnd =
        uint32_t(std::min<uint64_t>(uint64_t(chunkStart) + chunkRunSamples[run], count));
    cursor.offset = ChunkOffset(cursor.chunk);
    for (uint32_t i = chunkStart; i < sample; ++i)
        cursor.offset += Size(i);
    return cursor;
}

void SampleIndex::Advance(Cursor* cursor) const {
    if (cursor->sample >= count)
        return;
    cursor->offset += Size(cursor->sample);
    ++cursor->sample;
    if (cursor->sample == cursor->chunkEnd)
        *cursor = CursorAt(cursor->sample);
}

size_t SampleIndex::MemoryBytes() const {
    return sizeof(*this) + Capacity(timeRunFirst) + Capacity(timeRunStart) +
           Capacity(timeRunDelta) + Capacity(offsetRunFirst) + Capacity(offsetRunValue) +
           Capacity(offsetPerSample16) + Capacity(offsetPerSample32) + Capacity(sizes32) +
           Capacity(sizes16) + Capacity(sizes8) + Capacity(chunkOffset32) +
           Capacity(chunkOffset64) + Capacity(chunkRunFirstChunk) + Capacity(chunkRunFirstSample) +
           Capacity(chunkRunSamples) + Capacity(chunkFirst) + Capacity(syncSamples);
}

}  // namespace Media
