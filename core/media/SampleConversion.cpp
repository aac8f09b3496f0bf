#include "core/media/SampleConversion.h"

#include <cstring>
#include <new>

namespace Media {

std::unique_ptr<Sample> NewSample(SampleType type, const SampleTimes& times) {
    std::unique_ptr<Sample> sample(new (std::nothrow) Sample);
    if (!sample)
        return nullptr;
    sample->type = type;
    sample->dts = times.dtsUs;
    sample->pts = times.ptsUs;
    sample->isSync = times.isSync;
    return sample;
}

bool SetAdtsPayload(const AdtsConfig& config, const uint8_t* raw, uint32_t size, Sample* sample) {
    uint8_t header[kAdtsHeaderSize];
    if (!WriteAdtsHeader(config, size, header) ||
        !sample->data.Allocate(uint32_t(kAdtsHeaderSize + size)))
        return false;
    std::memcpy(sample->data.GetData(), header, kAdtsHeaderSize);
    if (size > 0)
        std::memcpy(sample->data.GetData() + kAdtsHeaderSize, raw, size);
    return true;
}

bool SetAnnexBPayload(const AvcConfig& config, uint8_t* bytes, uint32_t size,
                      DataBuffer::Data* inPlace, Sample* sample) {
    // Most access units keep their size: the start codes go over the length
    // prefixes and the sample shares the bytes instead of a copy.
    if (inPlace != nullptr) {
        if (WriteAnnexBInPlace(config, bytes, size, sample->isSync)) {
            sample->data.Adopt(inPlace);
            return true;
        }
        inPlace->Release();
    }
    return WriteAnnexB(config, bytes, size, sample->isSync, &sample->data);
}

}  // namespace Media
