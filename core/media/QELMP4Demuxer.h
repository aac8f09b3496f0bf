// QELMP4Demuxer: the MP4 implementation of QELIDemuxer. Free of libav headers;
// its internal pieces are declared in the Mp4*.h files beside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/media/QELIDemuxer.h"

struct AVFormatContext;

namespace Platform {
class ReadOnlyFile;
}

namespace Media {
class TrackReader;   // one selected track
class PacketSource;  // this demuxer's read position in the shared file
struct MovieHeader;  // the header boxes as stored
struct SharedMovie;  // the opened file and its index, shared by its demuxers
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
// Reading: the media is read once, in file order, whatever the number of
// tracks; each track holds one sample ahead, and the samples of a track read
// while another was being read wait in its queue (about the file's
// interleaving distance when the tracks are read in step, as segments read
// them). The AAC and H.264 tracks of an unfragmented file whose index is whole
// are read straight from the file at the places the index gives, a run of
// neighbouring samples per read into a buffer that becomes the samples' own
// (no copy and no allocation per sample for the bytes), with the times the
// library's packet reader would give them. Other files are read through that
// reader, one file context for all tracks. Opening reads the file's index,
// not its media data.
//
// Sharing: demuxers that open the same file (the same file on disk, unchanged
// since, whatever the path that names it) share one open file, one file
// context and one index, which live as long as one of them does. Each keeps
// its own read position: demuxers of one file may be used on several threads
// at once, each call holding the shared file's lock while it reads. A file
// changed or replaced on disk is opened anew.
//
// Only local files are opened. Never throws; failures are -1 or null. One
// demuxer is not thread-safe: its owner serialises calls on it.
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
    const void* OpenFile() const override;
    const Platform::FileIdentity* Identity() const override;
    uint64_t IndexBytes() const override;

    // The number of distinct files that demuxers hold open now (for tests and
    // diagnostics).
    static size_t OpenFileCount();
    // Whether files opened from now on read their samples straight from the
    // file where the index allows (the default), or all through the library's
    // packet reader; both give the same samples. For tests and benchmarks.
    static void SetDirectReading(bool enabled);
    // Whether the selected track `trackNumber` is read straight from the file
    // (for tests and diagnostics).
    bool IsReadDirectly(uint32_t trackNumber);

private:
    Media::TrackReader* FindTrack(uint32_t trackNumber);
    // Drops the read position and the shared file.
    void Release();
    static void TimeTracks(const AVFormatContext& context, const Media::MovieHeader& header,
                           Media::SharedMovie* opened);
    // The movie of the file `opened` is, opened anew unless shared already.
    static std::shared_ptr<Media::SharedMovie> Share(std::unique_ptr<Platform::ReadOnlyFile> opened,
                                                     int32_t* result);

    std::string path;
    std::shared_ptr<Media::SharedMovie> movie;  // null until Open succeeds
    // Guarded by the movie's lock, like the readers above it.
    std::unique_ptr<Media::PacketSource> source;
    std::map<uint32_t, std::unique_ptr<Media::TrackReader>> tracks;  // selected, by track number
};
