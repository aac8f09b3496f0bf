// Turns the bytes of an MP4 sample into what the TS muxer carries: AAC frames
// behind an ADTS header, H.264 access units as an Annex-B byte stream.
#pragma once

#include <cstdint>
#include <memory>

#include "core/media/AacConfig.h"
#include "core/media/AvcConfig.h"
#include "core/media/DataBuffer.h"
#include "core/media/Sample.h"

namespace Media {

// A sample's times as the demuxer hands them out.
struct SampleTimes {
    uint64_t dtsUs = 0;
    uint64_t ptsUs = 0;
    bool isSync = false;
};

// Storage for a payload whose bytes are held elsewhere (a run of samples read
// from the file, a libavformat packet): a subclass holds what keeps them and
// lets go of it when the last payload on it goes.
class HeldBytes : public DataBuffer::Data {
public:
    HeldBytes(uint8_t* bytes, uint32_t size)
        : Data(NoBlock{}), bytes(reinterpret_cast<char*>(bytes)), size(size) {}

    const char* GetDataAt(uint32_t at) const override { return bytes + at; }
    char* GetDataAt(uint32_t at) override { return bytes + at; }
    const char* GetData() const override { return bytes; }
    char* GetData() override { return bytes; }
    uint32_t GetSize() const override { return size; }

private:
    char* bytes;
    uint32_t size;
};

// A new sample of `type` with `times` and no payload yet; null when out of memory.
std::unique_ptr<Sample> NewSample(SampleType type, const SampleTimes& times);

// Sets the payload of `sample` to the ADTS frame of the raw AAC frame `raw`
// (`size` bytes): the 7-byte header, then a copy of the frame. False when the
// frame is too long for ADTS's 13-bit frame_length or memory is short.
bool SetAdtsPayload(const AdtsConfig& config, const uint8_t* raw, uint32_t size, Sample* sample);

// Sets the payload of `sample` to the Annex-B form of the length-prefixed
// H.264 access unit `bytes` (`size` bytes; `sample->isSync` tells whether
// decoding may start there). `inPlace`, when not null, is a reference (handed
// over) on storage that shows exactly `bytes`: when the Annex-B form has the
// same size it is written over `bytes` and the payload adopts `inPlace`;
// otherwise `inPlace` is released, the payload is a new copy and `bytes` stay
// as they were. False when a length prefix runs past the unit's end or memory
// is short.
bool SetAnnexBPayload(const AvcConfig& config, uint8_t* bytes, uint32_t size,
                      DataBuffer::Data* inPlace, Sample* sample);

}  // namespace Media
