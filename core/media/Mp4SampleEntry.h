#pragma once
#include <cstdint>
#include <vector>
#include "core/media/Mp4Box.h"
namespace Media {
struct SampleEntry {
    uint32_t descriptionCount = 0;
    uint32_t type = 0;
    std::vector<uint8_t> decoderConfig;
    uint8_t objectType = 0;
    bool hasEsds = false;
};
bool ParseSampleDescriptions(const Box& stsd, SampleEntry* entry);
bool CarriesAac(const SampleEntry& entry);
}  // namespace Media
