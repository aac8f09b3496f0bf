#include "core/vod/HLSPlaylist.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/router/Keywords.h"

namespace {
constexpr char kExtM3u[] = "#EXTM3U";
constexpr char kTargetDuration[] = "#EXT-X-TARGETDURATION";
constexpr char kMediaSequence[] = "#EXT-X-MEDIA-SEQUENCE";
constexpr char kExtInf[] = "#EXTINF";
constexpr char kEndList[] = "#EXT-X-ENDLIST";
constexpr char kSegmentSuffix[] = ".ts";
constexpr char kFragmentSuffix[] = ".m4s";
// EXT-X-MAP needs version 6 at least; 7 is what CMAF segments are served with.
constexpr char kVersion[] = "#EXT-X-VERSION:7";
constexpr char kMap[] = "#EXT-X-MAP:URI=\"init.mp4\"";
constexpr int64_t kMediaSequenceNumber = 0;
}  // namespace

HLSPlaylist::HLSPlaylist(std::string name, int64_t duration, bool fragmented)
    : name(std::move(name)), duration(duration), fragmented(fragmented) {}

int64_t HLSPlaylist::CoveredSeconds(uint64_t durationMs, uint64_t lastSampleUs,
                                    uint64_t sampleCount) {
    if (sampleCount == 0) {
        return 0;
    }
    constexpr uint64_t kMicrosPerSecond = 1000000;
    const uint64_t segment = static_cast<uint64_t>(kSegmentSeconds);
    // At most one window per sample: a window without a sample has nothing
    // to play, and sample times that run far beyond the samples (even when
    // the header agrees with them) come from a damaged table. Without this
    // bound a file of a few KB could claim a playlist of millions of lines.
    const uint64_t bound = sampleCount < UINT64_MAX / segment ? sampleCount * segment : UINT64_MAX;
    const uint64_t headerSeconds = durationMs / 1000;
    const uint64_t announced = (headerSeconds + segment - 1) / segment;
    // The windows the samples need: up to the one of the last decode time.
    const uint64_t needed = lastSampleUs / (segment * kMicrosPerSecond) + 1;
    if (announced >= needed && announced <= needed + 1) {
        return static_cast<int64_t>(std::min<uint64_t>({headerSeconds, bound, INT64_MAX}));
    }
    // A lost tail (the header's whole seconds stop before the last window) or
    // a damaged header that claims far more than the file holds.
    const uint64_t seconds = lastSampleUs / kMicrosPerSecond + 1;
    return static_cast<int64_t>(std::min<uint64_t>({seconds, bound, INT64_MAX}));
}

DataBuffer HLSPlaylist::Build() const {
    DataBuffer buffer;
    if (name.empty() || duration <= 0) {
        return buffer;
    }
    std::string text;
    text += kExtM3u + kLineEnd;
    if (fragmented) {
        text += kVersion + kLineEnd;
    }
    text += kTargetDuration + std::string(":") + std::to_string(kSegmentSeconds) + kLineEnd;
    text += kMediaSequence + std::string(":") + std::to_string(kMediaSequenceNumber) + kLineEnd;
    if (fragmented) {
        text += kMap + kLineEnd;
    }

    const int64_t remainder = duration % kSegmentSeconds;
    const int64_t count = duration / kSegmentSeconds + (remainder != 0 ? 1 : 0);
    for (int64_t i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        const int64_t length = last && remainder != 0 ? remainder : kSegmentSeconds;
        text += kExtInf + std::string(":") + std::to_string(length) + "," + kLineEnd;
        text += std::to_string(i) + (fragmented ? kFragmentSuffix : kSegmentSuffix) + kLineEnd;
    }
    text += kEndList + kLineEnd;

    buffer.Assign(text.data(), static_cast<uint32_t>(text.size()));
    return buffer;
}
