#pragma once

#include <string>
#include <vector>

#include "core/media/DataBuffer.h"
#include "core/media/MediaInfo.h"

// One way of playing a session: only "hls" entries exist.
struct StreamEntry {
    std::string protocol;
    std::string uri;
};

// The getMediaInfo reply document for `streams`, written compactly:
// {"data":[{"protocol":...,"uri":...},...]}, and when the file has tracks
// that no stream carries, "leftOut": [{"track":..,"kind":..,"codec":..,
// "reason":..},...] beside it. An empty stream list gives an empty buffer (no
// JSON at all).
DataBuffer WriteStreamList(const std::vector<StreamEntry>& streams,
                           const std::vector<LeftOutTrack>& leftOut = {});
