#include "core/vod/HLSPlaylist.h"

#include <utility>

#include "core/router/Keywords.h"

namespace {
constexpr char kExtM3u[] = "#EXTM3U";
constexpr char kTargetDuration[] = "#EXT-X-TARGETDURATION";
constexpr char kMediaSequence[] = "#EXT-X-MEDIA-SEQUENCE";
constexpr char kExtInf[] = "#EXTINF";
constexpr char kEndList[] = "#EXT-X-ENDLIST";
constexpr char kSegmentSuffix[] = ".ts";
constexpr int64_t kMediaSequenceNumber = 0;
}  // namespace

HLSPlaylist::HLSPlaylist(std::string name, int64_t duration)
    : name(std::move(name)), duration(duration) {}

DataBuffer HLSPlaylist::Build() const {
    DataBuffer buffer;
    if (name.empty() || duration <= 0) {
        return buffer;
    }
    std::string text;
    text += kExtM3u + kLineEnd;
    text += kTargetDuration + std::string(":") + std::to_string(kSegmentSeconds) + kLineEnd;
    text += kMediaSequence + std::string(":") + std::to_string(kMediaSequenceNumber) + kLineEnd;

    const int64_t remainder = duration % kSegmentSeconds;
    const int64_t count = duration / kSegmentSeconds + (remainder != 0 ? 1 : 0);
    for (int64_t i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        const int64_t length = last && remainder != 0 ? remainder : kSegmentSeconds;
        text += kExtInf + std::string(":") + std::to_string(length) + "," + kLineEnd;
        text += std::to_string(i) + kSegmentSuffix + kLineEnd;
    }
    text += kEndList + kLineEnd;

    buffer.Assign(text.data(), static_cast<uint32_t>(text.size()));
    return buffer;
}
