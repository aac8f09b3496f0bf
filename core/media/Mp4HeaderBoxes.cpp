#include "core/media/Mp4HeaderBoxes.h"

#include "core/media/Mp4IndexCheck.h"
#include "core/media/Mp4MovieBoxes.h"

namespace Media {
namespace {

// The moov is read whole into memory, up to the bound on header boxes that
// libavformat is held to as well (a 26-hour film at 60 frames per second).
constexpr size_t kMaxMovieBoxBytes = size_t(kMaxIndexBytes);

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
        track.editDuration = stored.editDuration;
        header.tracks.push_back(track);
    }
    return header;
}

}  // namespace Media
