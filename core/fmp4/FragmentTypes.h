// The input of the fragmented-MP4 writers: what a track is (for the
// initialization segment) and the samples of one window (for a media segment).
#pragma once

#include <cstdint>
#include <vector>

namespace Fmp4 {

enum class Handler { Video, Audio };

// One track as the initialization segment describes it.
struct TrackDescription {
    uint32_t trackId = 0;  // > 0, unique in the movie
    Handler handler = Handler::Video;
    uint32_t timescale = 0;  // units per second of every time of the track, > 0
    // The sample entry box, whole and as the source file holds it (size, type
    // and children: avc1 with avcC, hvc1 with hvcC, mp4a with esds, Opus with
    // dOps ...). It is copied into stsd untouched.
    std::vector<uint8_t> sampleEntry;
    uint16_t width = 0;  // video: the presentation size in pixels
    uint16_t height = 0;
    // The mdhd language field: three ISO 639-2/T letters, 5 bits each
    // (letter - 0x60), in the low 15 bits; 0x55C4 is "und".
    uint16_t language = 0x55C4;
};

// One sample of a media segment; times in the track's timescale.
struct FragmentSample {
    uint32_t duration = 0;
    int32_t compositionOffset = 0;  // presentation time minus decode time
    uint32_t size = 0;
    bool isSync = false;
    // The sample's bytes, `size` of them, owned by the caller and alive until
    // the segment is written; may be null where only sizes are needed.
    const uint8_t* data = nullptr;
};

// The samples of one track in one window, in decode order.
struct TrackRun {
    uint32_t trackId = 0;
    uint64_t baseDecodeTime = 0;  // the decode time of the first sample
    std::vector<FragmentSample> samples;
};

}  // namespace Fmp4
