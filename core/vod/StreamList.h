#pragma once

#include <string>
#include <vector>

#include "core/media/DataBuffer.h"

// One way of playing a session: only "hls" entries exist.
struct StreamEntry {
    std::string protocol;
    std::string uri;
};

// The getMediaInfo reply document for `streams`, written compactly:
// {"data":[{"protocol":...,"uri":...},...]}. An empty list gives an empty
// buffer (no JSON at all).
DataBuffer WriteStreamList(const std::vector<StreamEntry>& streams);
