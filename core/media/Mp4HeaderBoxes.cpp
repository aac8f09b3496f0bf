#include "core/media/Mp4HeaderBoxes.h"

#include "core/media/Mp4MovieBoxes.h"

namespace Media {
namespace {

// libavformat refuses a moov larger than this (see Mp4IndexCheck).
constexpr size_t kMaxMovieBoxBytes = size_t(64) << 20;

}  // namespace

MovieHeader ReadMovieHeader(const Platform::ReadOnlyFile& file) {
    MovieHeader header;
    MovieBoxes boxes;
    if (!ReadMovieBoxes(file, kMaxMovieBoxBytes, &boxes))
        return header;
    header.found = boxes.hasMovieHeader;
    header.timescale = boxes.timescale;
    header.duration = boxes.duration;
    header.fragmented = boxes.fragmented;
    for (const TrackBoxes& stored : boxes.tracks) {
        TrackHeader track;
        track.trackId = stored.trackId;
        track.timescale = stored.timescale;
        track.duration = stored.duration;
        track.emptyEdit = stored.emptyEdit;
        header.tracks.push_back(track);
    }
    return header;
}

}  // namespace Media
