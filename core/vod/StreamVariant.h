// StreamVariant: how a session's selected tracks are cut into segments, and
// how a multivariant playlist describes the one stream they make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/media/TrackFormat.h"

// The segment formats, by what the selected tracks hold.
enum class SegmentFormat {
    PlainTs,  // H.264 and AAC only: one media playlist and TS, as ever
    Ts,       // also MP3, AC-3 or E-AC-3: TS behind a multivariant playlist
    Fmp4,     // anything else that is carried: fragmented MP4 (init.mp4, n.m4s)
};

// One selected track: its format when the demuxer has one (our own index),
// null for a track read by the general reader (H.264 or AAC).
struct SelectedTrack {
    uint32_t trackNumber = 0;
    bool audio = false;
    std::shared_ptr<const Media::TrackFormat> format;
};

SegmentFormat ChooseSegmentFormat(const std::vector<SelectedTrack>& tracks);

// The multivariant playlist of one variant at `mediaPlaylist` (a relative
// URI): BANDWIDTH from the busiest segment window, AVERAGE-BANDWIDTH over
// `durationSeconds`, CODECS, RESOLUTION and FRAME-RATE where known. Lines end
// with "\n".
std::string BuildVariantPlaylist(const std::vector<SelectedTrack>& tracks, SegmentFormat format,
                                 int64_t durationSeconds, const std::string& mediaPlaylist);
