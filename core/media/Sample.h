#pragma once

#include <cstdint>

#include "core/media/DataBuffer.h"
#include "core/media/Dictionary.h"

enum SampleType : int32_t {
    Video = 1,  // H.264 access unit, Annex-B byte stream; or as stored (see stored)
    Audio = 2,  // AAC frame with its ADTS header; or as stored
};

// A sample as the file stores it (no start codes, no ADTS header; every
// codec), for a fragmented MP4: its times in the track's own timescale.
struct StoredTiming {
    int64_t decodeTicks = 0;       // the track's start delay included
    int64_t compositionTicks = 0;  // presentation less decode time
    uint32_t durationTicks = 0;
};

// What the index tells of a stored sample, without its bytes.
struct StoredSampleInfo {
    uint64_t dtsUs = 0;  // as Sample::dts
    uint32_t size = 0;
    bool isSync = false;
    StoredTiming timing;
    // Where the file holds its bytes (in the demuxer's StoredFile), -1 when
    // the demuxer cannot tell.
    int64_t offset = -1;
};

// One elementary-stream access unit as the demuxer hands it out. Samples are
// created on the heap by the demuxer; whoever receives one owns it.
class Sample {
public:
    Sample() : metadata(kReservedMetadata) {}
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;
    virtual ~Sample() = default;

    SampleType type = SampleType(0);
    DataBuffer data;
    uint64_t dts = 0;  // decode time, microseconds
    uint64_t pts = 0;  // presentation time, microseconds; not always >= dts
    bool isSync = false;
    // Set when the sample was read as stored (see MovieReader::ReadStored).
    bool stored = false;
    StoredTiming timing;
    Dictionary metadata;

    static constexpr size_t kReservedMetadata = 10;
};
