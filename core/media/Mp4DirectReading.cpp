// DirectStreams: which streams are read straight from the file, and the
// presentation offsets the library's reader would give their samples.
#include "core/media/Mp4DirectReading.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/media/Mp4TrackReader.h"

namespace Media {
namespace {

constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint8_t(d);
}

// The library drops a ctts holding an offset beyond this (except in its last
// two entries) and presents every sample at its decode time.
constexpr int64_t kLargestOffset = int64_t(1) << 28;

std::atomic<bool> directReading{true};

// Whether every index entry of `stream` is a sample wholly inside the file,
// as the library's reader would hand it out.
bool EntriesInsideFile(AVStream* stream, int64_t fileSize) {
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry->pos < 0 || entry->size <= 0 || entry->pos > fileSize - entry->size ||
            (entry->flags & AVINDEX_DISCARD_FRAME) != 0)
            return false;
    }
    return true;
}

bool IsReadableDescription(const SampleTables& tables, TrackKind kind) {
    const uint32_t expected =
        kind == TrackKind::AvcVideo ? FourCc('a', 'v', 'c', '1') : FourCc('m', 'p', '4', 'a');
    return tables.descriptionTables == 1 && tables.descriptionCount == 1 &&
           tables.firstDescription == expected;
}

}  // namespace

void SetDirectReading(bool enabled) {
    directReading = enabled;
}

bool SamplesInsideFile(const AVFormatContext& context, int64_t fileSize) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        if (Classify(*context.streams[i]) != TrackKind::Other &&
            !EntriesInsideFile(context.streams[i], fileSize))
            return false;
    }
    return true;
}

PresentationOffsets PresentationOffsets::FromTable(const std::vector<CompositionEntry>& entries,
                                                   uint32_t sampleCount) {
    PresentationOffsets offsets;
    std::vector<CompositionEntry> runs;
    int64_t shift = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CompositionEntry& entry = entries[i];
        if (entry.count <= 0)
            continue;  // skipped by the library
        runs.push_back(entry);
        // The last two entries are exempt from both rules below.
        if (i + 2 >= entries.size())
            continue;
        if (std::abs(int64_t(entry.offset)) > kLargestOffset)
            return PresentationOffsets();
        // Decode times move back by the largest negative offset.
        shift = std::max(shift, -int64_t(entry.offset));
    }
    // One offset per sample of the size table, at most.
    uint64_t start = 0;
    for (const CompositionEntry& run : runs) {
        if (start >= sampleCount)
            break;
        offsets.runStarts.push_back(start);
        offsets.runOffsets.push_back(shift + run.offset);
        start += uint64_t(run.count);
    }
    offsets.covered = std::min<uint64_t>(start, sampleCount);
    return offsets;
}

int64_t PresentationOffsets::At(uint64_t entry) const {
    if (entry >= covered)
        return 0;
    const auto after = std::upper_bound(runStarts.begin(), runStarts.end(), entry);
    return runOffsets[size_t(after - runStarts.begin()) - 1];
}

DirectStreams FindDirectStreams(const AVFormatContext& context, const MovieHeader& header,
                                bool samplesInsideFile) {
    DirectStreams direct;
    if (!directReading || !samplesInsideFile || header.fragmented || !header.sampleTablesWhole ||
        header.sampleTables.size() != context.nb_streams ||
        header.tracks.size() != context.nb_streams)
        return direct;
    // All the audio and video streams, or none: the library's reader ends
    // every track at a sample it cannot read, which a track read straight
    // would read past.
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        AVStream* stream = context.streams[i];
        const SampleTables& tables = header.sampleTables[i];
        const TrackKind kind = Classify(*stream);
        if (kind == TrackKind::Other)
            continue;
        const int count = avformat_index_get_entries_count(stream);
        if (header.tracks[i].trackId != uint32_t(stream->id) ||
            !IsReadableDescription(tables, kind) || tables.sizeTables != 1 ||
            tables.compositionTables > 1 ||
            (tables.compositionTables == 1 && !tables.compositionWhole) || count <= 0 ||
            uint64_t(count) != tables.sampleCount)
            return DirectStreams();
        PresentationOffsets offsets =
            PresentationOffsets::FromTable(tables.composition, tables.sampleCount);
        if (!offsets.Covers(uint64_t(count)))
            return DirectStreams();
        direct.emplace(int(i), std::move(offsets));
    }
    return direct;
}

}  // namespace Media
