// QELMP4Demuxer: the MP4 implementation of QELIDemuxer. Free of libav headers;
// its internal pieces are declared in the Mp4*.h files beside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/media/QELIDemuxer.h"

struct AVFormatContext;

namespace Media {
class TrackReader;   // one selected track
struct MovieHeader;  // the header boxes as stored
}  // namespace Media

// Demuxer for MP4 files (ISO base media file format). Lists the file's tracks,
// reads AAC audio tracks ("mp4a" sample entries carrying AAC) as ADTS frames
// and H.264 video tracks ("avc1") as Annex-B access units with the parameter
// sets in front of every IDR picture and every sync sample. Other tracks are
// left out.
//
// Track numbers are the 1-based positions of the tracks in the file. Times are
// the sample tables' own decode times (edit lists are not applied, so a
// track's first sample has dts 0), converted to microseconds.
//
// Reading: one open file and one file context for all selected tracks, which
// read the media once, in file order; each track holds one sample ahead, and
// the packets of a track read while another was being read wait in its queue
// (about the file's interleaving distance when the tracks are read in step,
// as segments read them). Opening reads the file's index, not its media data.
//
// Only local files are opened. Never throws; failures are -1 or null. Not
// thread-safe: the owner serialises calls.
class QELMP4Demuxer : public QELIDemuxer {
public:
    QELMP4Demuxer();
    ~QELMP4Demuxer() override;
    QELMP4Demuxer(const QELMP4Demuxer&) = delete;
    QELMP4Demuxer& operator=(const QELMP4Demuxer&) = delete;

    void SetPath(std::string path) override;
    int32_t Open() override;
    MediaInfo GetMediaInfo() override;
    int32_t SelectTrack(uint32_t trackNumber) override;
    int32_t Seek(uint32_t trackNumber, uint64_t timeUs) override;
    bool ReservedQuery() override;
    bool IsEndOfTrack(uint32_t trackNumber) override;
    Sample* ReadSample(uint32_t trackNumber) override;
    bool PeekPayloadSizes(uint32_t trackNumber, uint64_t endUs,
                          std::vector<uint32_t>* sizes) override;

private:
    struct Movie;  // the opened file and its index

    Media::TrackReader* FindTrack(uint32_t trackNumber);
    static void TimeTracks(const AVFormatContext& context, const Media::MovieHeader& header,
                           Movie* opened);

    std::string path;
    std::unique_ptr<Movie> movie;                                    // null until Open succeeds
    std::map<uint32_t, std::unique_ptr<Media::TrackReader>> tracks;  // selected, by track number
};
