#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Media {
struct TrackFormat;
}

struct VideoTrackInfo {
    uint32_t trackId = 0;
    uint32_t trackNumber = 0;  // 1-based position of the track in the file
    uint64_t durationMs = 0;
    std::string mediaType = "video";
    std::string codec = "h264";
    uint64_t lastSampleUs = 0;  // as MediaInfo's, for this track alone
    uint64_t sampleCount = 0;
    // How the track is carried; null when only as H.264 in TS (read by the
    // general reader).
    std::shared_ptr<const Media::TrackFormat> format;
};

struct AudioTrackInfo {
    uint32_t trackId = 0;
    uint32_t trackNumber = 0;
    uint64_t durationMs = 0;
    std::string mediaType = "audio";
    std::string codec = "aac";
    std::string language = "und";
    uint64_t lastSampleUs = 0;  // as for video
    uint64_t sampleCount = 0;
    std::shared_ptr<const Media::TrackFormat> format;
};

// A track of the file that no stream carries, and why.
struct LeftOutTrack {
    uint32_t trackNumber = 0;
    std::string kind;   // "video", "audio", "subtitles", "data"
    std::string codec;  // a codec name, or the sample entry's four characters
    std::string reason;
};

// File and track facts reported by a demuxer. Copies are deep, but for the
// track formats, which are immutable and shared.
struct MediaInfo {
    std::string path;
    std::string location;
    uint64_t durationMs = 0;
    uint64_t fileSize = 0;
    std::string extra;
    // What the sample tables hold, whatever the headers claim: the latest
    // decode time in microseconds (start delays included) of a sample that
    // starts before its track's end (the end of its edit list, else its
    // media duration; samples beyond it are padding no player presents),
    // and the number of samples of all tracks, padding included.
    uint64_t lastSampleUs = 0;
    uint64_t sampleCount = 0;
    std::vector<AudioTrackInfo> audioTracks;  // ascending track number
    std::vector<VideoTrackInfo> videoTracks;  // ascending track number
    std::vector<LeftOutTrack> leftOut;        // ascending track number

    // Records the extent of the listed track `trackNumber` (no listed track:
    // nothing) and counts it into the file's.
    void AddTrackExtent(uint32_t trackNumber, uint64_t trackLastSampleUs, uint64_t count) {
        for (AudioTrackInfo& track : audioTracks) {
            if (track.trackNumber == trackNumber) {
                track.lastSampleUs = trackLastSampleUs;
                track.sampleCount = count;
            }
        }
        for (VideoTrackInfo& track : videoTracks) {
            if (track.trackNumber == trackNumber) {
                track.lastSampleUs = trackLastSampleUs;
                track.sampleCount = count;
            }
        }
        sampleCount += count;
        lastSampleUs = trackLastSampleUs > lastSampleUs ? trackLastSampleUs : lastSampleUs;
    }
};
