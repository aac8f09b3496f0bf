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
    // `name` is the session key; `duration` the media duration in whole seconds.
    HLSPlaylist(std::string name, int64_t duration);

    // The playlist text, or an empty buffer when the name is empty or the
    // duration is not positive. Lines end with a single "\n".
    DataBuffer Build() const;

    const std::string& GetName() const { return name; }
    int64_t GetDuration() const { return duration; }

    static constexpr int64_t kSegmentSeconds = 10;

private:
    std::string name;
    int64_t duration;
};
