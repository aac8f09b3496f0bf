// DirectStreams: the streams of an opened MP4 file whose samples the demuxer
// reads straight from the file, at the places the library's index gives,
// instead of through the library's packet reader (which copies every sample
// once more and allocates for each). Internal to core/media: includes libav
// headers.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/media/Mp4HeaderBoxes.h"

namespace Media {

// The presentation offsets (presentation time less decode time) that the
// library gives the index entries of one stream of a file whose samples are
// all in the moov's tables: the composition offsets of its ctts, one per entry
// in index order, plus the shift by which it moved the decode times back for
// negative offsets. Built by the library's own rules, so that samples read
// straight from the file carry the times its reader would give them.
class PresentationOffsets {
public:
    // From the ctts as stored (`entries`; empty without one) and the sample
    // count of the size table.
    static PresentationOffsets FromTable(const std::vector<CompositionEntry>& entries,
                                         uint32_t sampleCount);

    // Whether the offsets hold for an index of `entryCount` entries: every
    // entry has one, or none has (the library then presents each sample at its
    // decode time). An index only partly covered is not read straight.
    bool Covers(uint64_t entryCount) const { return covered == 0 || covered >= entryCount; }
    // The offset of index entry `entry`, in the stream's time base.
    int64_t At(uint64_t entry) const;

private:
    std::vector<uint64_t> runStarts;  // first entry of each run of one offset
    std::vector<int64_t> runOffsets;  // that offset, the shift included
    uint64_t covered = 0;             // entries that have an offset
};

// The streams read straight from the file, by stream index.
using DirectStreams = std::map<int, PresentationOffsets>;

// The streams of `context` (whose header boxes are `header`; `samplesInsideFile`
// is SamplesInsideFile for it) whose samples can be read straight from the file with
// exactly the packets the library's reader gives: the AAC and H.264 streams of
// an unfragmented file when each has one sample description and one size
// table, an index of one entry per sample, every sample inside the file, and
// presentation offsets that cover the index. When one of them does not, none
// is: every stream is read through the library.
DirectStreams FindDirectStreams(const AVFormatContext& context, const MovieHeader& header,
                                bool samplesInsideFile);

// Whether every sample of every AAC and H.264 stream of `context` lies whole
// inside the file of `fileSize` bytes. When one does not, the library's packet
// reader ends every track at the first such sample it meets, in an order of
// its own, so how far each track goes cannot be told from the index.
bool SamplesInsideFile(const AVFormatContext& context, int64_t fileSize);

// Whether files opened from now on read their streams straight where they can
// (the default), or every stream through the library: tests and benchmarks
// compare the two.
void SetDirectReading(bool enabled);

}  // namespace Media
