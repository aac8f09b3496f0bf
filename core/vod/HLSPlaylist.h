#pragma once

#include <cstdint>
#include <string>

#include "core/media/DataBuffer.h"

// The video-on-demand m3u8 playlist of one session: numbered segments of ten
// seconds that cover the media duration in whole seconds. It looks at no
// sample; the windows it announces are the ones segment production cuts.
// Immutable after construction, so it needs no lock.
class HLSPlaylist {
public:
    // `name` is the session key; `duration` the media duration in whole
    // seconds. With `fragmented`, the segments are fragmented MP4: the
    // playlist names its version (7), the initialization segment
    // ("init.mp4") and segments "n.m4s".
    HLSPlaylist(std::string name, int64_t duration, bool fragmented = false);

    // The playlist text, or an empty buffer when the name is empty or the
    // duration is not positive. Lines end with a single "\n".
    DataBuffer Build() const;

    const std::string& GetName() const { return name; }
    int64_t GetDuration() const { return duration; }

    // The duration in whole seconds that a file's playlist announces. The
    // header's duration (`durationMs`, truncated) when its windows cover every
    // sample and claim at most one window more than the samples reach;
    // otherwise the samples decide: the second after the start of the last
    // one (`lastSampleUs`), so that its window is listed, with at most one
    // window per sample (`sampleCount`). No sample: 0, an empty playlist.
    static int64_t CoveredSeconds(uint64_t durationMs, uint64_t lastSampleUs, uint64_t sampleCount);

    static constexpr int64_t kSegmentSeconds = 10;

private:
    std::string name;
    int64_t duration;
    bool fragmented;
};
