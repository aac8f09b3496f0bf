// The kinds of MP4 track the demuxer reads and how their times are presented:
// shared by the index of our own and the libavformat reading.
#pragma once

#include <cstdint>

namespace Media {

enum class TrackKind {
    Other,      // left out of the media information, never selected
    Mp4aAudio,  // listed as AAC; readable only when it really carries AAC
    AvcVideo,   // H.264 in an avc1 sample entry
    // Handed out as the file stores the samples (self-delimiting frames, or
    // samples that only a fragmented MP4 carries): HEVC, AV1, VP9 video;
    // MP3, AC-3, E-AC-3, Opus, FLAC audio.
    StoredVideo,
    StoredAudio,
};

inline bool IsAudioKind(TrackKind kind) {
    return kind == TrackKind::Mp4aAudio || kind == TrackKind::StoredAudio;
}

// How the times of a track's samples are presented.
struct TrackTiming {
    // The stored media timescale is 0, so every time reads as 0.
    bool timeless = false;
    // A leading empty edit: the track starts this much after the movie.
    uint64_t startDelayUs = 0;
    // Added to every presentation time of the file, so that a sample with a
    // negative composition offset is still presented at or after its decode
    // time: the largest shift of any track's decode times.
    uint64_t presentationDelayUs = 0;
    // The track's decode times are moved back by its largest negative
    // composition offset (sample tables in the moov; not for fragments).
    bool shiftsDts = false;
};

}  // namespace Media
