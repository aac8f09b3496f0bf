/*
 * Computes a segment's whole layout before writing any of it. Plan checks the arguments and
 * derives the moof size, the mdat header size and each run's data offset; MediaSegmentSize sums
 * that plan, WriteMediaSegmentHeader writes from it, and WriteMediaSegment puts the sample bytes
 * behind the header. The data offsets go out before the moof is closed, so the size constants must
 * match byte for byte what TrackFragment and the mfhd code write.
 */
#include "core/fmp4/MediaSegmentWriter.h"

#include <cstdint>
#include <set>

#include "core/fmp4/BoxWriter.h"

namespace Fmp4 {
namespace {

constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// trun: data-offset-present, then per sample duration, size, flags and
// composition time offset present.
constexpr uint32_t kTrunFlags = 0x000001 | 0x000100 | 0x000200 | 0x000400 | 0x000800;
// Sample flags: sample_depends_on (bits 25-24) 2 "depends on no other" for a
// sync sample; 1 "depends on others" with sample_is_non_sync_sample (bit 16)
// for the rest.
constexpr uint32_t kSyncSampleFlags = 0x02000000;
constexpr uint32_t kNonSyncSampleFlags = 0x01010000;

constexpr uint64_t kBoxHeader = 8;
constexpr uint64_t kFullBoxHeader = 12;
constexpr uint64_t kMfhdSize = kFullBoxHeader + 4;
constexpr uint64_t kTfhdSize = kFullBoxHeader + 4;
constexpr uint64_t kTfdtSize = kFullBoxHeader + 8;
constexpr uint64_t kTrunFixedSize = kFullBoxHeader + 4 + 4;  // sample count, data offset
constexpr uint64_t kTrunSampleSize = 4 * 4;
constexpr uint64_t kLargeMdatHeader = 16;  // size 1, type, 64-bit size

struct Layout {
    // Set as Plan's last step; while it is false the other fields may be half filled.
    bool ok = false;
    uint64_t moofSize = 0;
    uint64_t mdatHeaderSize = 0;
    uint64_t payloadSize = 0;
    std::vector<int32_t> dataOffsets;  // per run; unused for runs without samples
};

// Two samples give 8 + 16 + 20 + 20 + 2 * 16 = 96 bytes.
uint64_t TrafSize(const TrackRun& run) {
    return kBoxHeader + kTfhdSize + kTfdtSize + kTrunFixedSize +
           kTrunSampleSize * uint64_t(run.samples.size());
}

uint64_t RunPayloadSize(const TrackRun& run) {
    uint64_t size = 0;
    for (const FragmentSample& sample : run.samples)
        size += sample.size;
    return size;
}

Layout Plan(uint32_t sequenceNumber, const std::vector<TrackRun>& runs) {
    Layout layout;
    std::set<uint32_t> ids;
    bool anySample = false;
    layout.moofSize = kBoxHeader + kMfhdSize;
    for (const TrackRun& run : runs) {
        // Comes before the skip below, so a run without samples still needs a valid, unrepeated
        // id.
        if (run.trackId == 0 || !ids.insert(run.trackId).second)
            return layout;
        if (run.samples.empty())
            continue;
        anySample = true;
        layout.moofSize += TrafSize(run);
        layout.payloadSize += RunPayloadSize(run);
    }
    if (sequenceNumber == 0 || !anySample)
        return layout;
    // Must be settled before the offsets, which include it. A payload of 4294967287 bytes still
    // takes the short header, one byte more takes the long one.
    layout.mdatHeaderSize =
        kBoxHeader + layout.payloadSize > UINT32_MAX ? kLargeMdatHeader : kBoxHeader;
    uint64_t offset = layout.moofSize + layout.mdatHeaderSize;
    for (const TrackRun& run : runs) {
        // Only where a run starts has to fit, so the last run may extend past 2 GiB. Runs without
        // samples store 0 to keep the indexes of `dataOffsets` and `runs` in step. One run of two
        // samples starts at 24 + 96 + 8 = 128.
        if (!run.samples.empty() && offset > uint64_t(INT32_MAX))
            return layout;
        layout.dataOffsets.push_back(int32_t(run.samples.empty() ? 0 : offset));
        offset += RunPayloadSize(run);
    }
    layout.ok = true;
    return layout;
}

void TrackFragment(BoxWriter& box, const TrackRun& run, int32_t dataOffset) {
    box.Open(FourCc("traf"));
    box.OpenFull(FourCc("tfhd"), 0, kDefaultBaseIsMoof);
    box.U32(run.trackId);
    box.Close();
    box.OpenFull(FourCc("tfdt"), 1, 0);
    box.U64(run.baseDecodeTime);
    box.Close();
    box.OpenFull(FourCc("trun"), 1, kTrunFlags);
    box.U32(uint32_t(run.samples.size()));
    box.U32(uint32_t(dataOffset));
    for (const FragmentSample& sample : run.samples) {
        box.U32(sample.duration);
        box.U32(sample.size);
        box.U32(sample.isSync ? kSyncSampleFlags : kNonSyncSampleFlags);
        // The cast keeps the two's complement bits, which version 1 reads as signed: -512 is
        // stored as 0xFFFFFE00.
        box.U32(uint32_t(sample.compositionOffset));
    }
    box.Close();
    box.Close();
}

// Written without Open and Close because the samples are not in `out` yet, and because Close
// stores 32 bits only. A size field of 1 tells readers that the 64-bit size follows the type.
void MediaDataHeader(BoxWriter& box, const Layout& layout) {
    const uint64_t size = layout.mdatHeaderSize + layout.payloadSize;
    if (layout.mdatHeaderSize == kLargeMdatHeader) {
        box.U32(1);
        box.U32(FourCc("mdat"));
        box.U64(size);
    } else {
        box.U32(uint32_t(size));
        box.U32(FourCc("mdat"));
    }
}

}  // namespace

uint64_t MediaSegmentSize(uint32_t sequenceNumber, const std::vector<TrackRun>& runs) {
    const Layout layout = Plan(sequenceNumber, runs);
    return layout.ok ? layout.moofSize + layout.mdatHeaderSize + layout.payloadSize : 0;
}

bool WriteMediaSegmentHeader(uint32_t sequenceNumber, const std::vector<TrackRun>& runs,
                             std::vector<uint8_t>* out) {
    const Layout layout = Plan(sequenceNumber, runs);
    if (!layout.ok)
        return false;
    BoxWriter box(out);
    box.Open(FourCc("moof"));
    box.OpenFull(FourCc("mfhd"), 0, 0);
    box.U32(sequenceNumber);
    box.Close();
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].samples.empty())
            TrackFragment(box, runs[i], layout.dataOffsets[i]);
    }
    box.Close();
    MediaDataHeader(box, layout);
    return true;
}

bool WriteMediaSegment(uint32_t sequenceNumber, const std::vector<TrackRun>& runs,
                       std::vector<uint8_t>* out) {
    // Checked before anything is appended, so that `out` is unchanged on failure. Null data with
    // size 0 passes and adds nothing.
    for (const TrackRun& run : runs) {
        for (const FragmentSample& sample : run.samples) {
            if (sample.data == nullptr && sample.size > 0)
                return false;
        }
    }
    if (!WriteMediaSegmentHeader(sequenceNumber, runs, out))
        return false;
    // Has to follow the same run and sample order as Plan, or the stored data offsets would point
    // at the wrong bytes.
    for (const TrackRun& run : runs) {
        for (const FragmentSample& sample : run.samples)
            out->insert(out->end(), sample.data, sample.data + sample.size);
    }
    return true;
}

}  // namespace Fmp4
