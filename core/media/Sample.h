#pragma once

#include <cstdint>

#include "core/media/DataBuffer.h"
#include "core/media/Dictionary.h"

enum SampleType : int32_t {
    Video = 1,  // H.264 access unit, Annex-B byte stream
    Audio = 2,  // AAC frame with its ADTS header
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
    Dictionary metadata;

    static constexpr size_t kReservedMetadata = 10;
};
