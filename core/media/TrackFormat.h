// TrackFormat: what a fragmented MP4 and a playlist must say of a track the
// server carries, taken from its sample description and its index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/media/CodecString.h"
#include "core/media/MediaInfo.h"
#include "core/media/Mp4SampleIndex.h"

namespace Media {

// Immutable once the movie is built; shared by every session of the file.
struct TrackFormat {
    uint32_t trackId = 0;
    uint32_t timescale = 0;      // of every tick time of the track's stored samples
    uint16_t language = 0x55C4;  // the mdhd field ("und")
    bool audio = false;
    // The sample entry box, whole and as the file holds it; an hev1 entry
    // with its parameter sets is renamed hvc1.
    std::vector<uint8_t> sampleEntry;
    StreamFacts facts;     // codec, CODECS string, picture size, channels
    double frameRate = 0;  // video: samples per second over the track
    // The bytes of the samples decoded in each second of the movie, from its
    // start (the last second may be partial); for the playlist's bandwidths.
    std::vector<uint32_t> bytesPerSecond;
};

// The format of a track from its sample entry box (whole, as stored) and its
// headers; without the measures below.
std::shared_ptr<TrackFormat> MakeTrackFormat(const std::vector<uint8_t>& entryBox, uint32_t trackId,
                                             uint32_t timescale, uint16_t language, bool audio);
// Fills the frame rate and the bytes per second from the track's index;
// `startDelayUs` is when the track starts in the movie.
void MeasureTrack(const SampleIndex& index, uint64_t startDelayUs, TrackFormat* format);

// How a track that is not carried is reported, by its handler and entry type
// (0 when it has no sample entry).
LeftOutTrack DescribeLeftOut(uint32_t trackNumber, uint32_t handler, uint32_t entryType);

}  // namespace Media
