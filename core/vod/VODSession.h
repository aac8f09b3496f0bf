#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/media/MediaInfo.h"
#include "core/media/QELIDemuxer.h"
#include "core/media/Sample.h"
#include "core/network/IHttpRequest.h"
#include "core/vod/HLSPlaylist.h"
#include "core/vod/StreamList.h"

// One opened media file that an HLS player fetches from: the demuxer with the
// selected tracks, the playlist, and the read position of segment production.
//
// Not thread-safe: the manager serialises every call under its lock.
class VODSession {
public:
    static constexpr uint64_t kSegmentDurationUs = 10000000;

    // Makes the demuxer that Open uses; the default makes a QELMP4Demuxer.
    using DemuxerFactory = std::function<std::unique_ptr<QELIDemuxer>()>;

    VODSession(std::string key, std::string path, DemuxerFactory makeDemuxer = nullptr);
    VODSession(const VODSession&) = delete;
    VODSession& operator=(const VODSession&) = delete;
    ~VODSession();

    // Opens the file and selects its first audio and first video track, then
    // creates the playlist. True when open (also when it was open already);
    // false when the file does not open, leaving demuxer and playlist null.
    bool Open();
    // Destroys the demuxer, the playlist and every queued sample.
    void Close();

    // Appends the "hls" entry for `host` (the request's Host header, used
    // unchanged) and returns true; false without a playlist.
    bool GetStreams(std::vector<StreamEntry>* streams, const std::string& host) const;

    // Answers a playlist (path contains ".m3u8"), a segment (".ts", with the
    // file open) or the not-found failure. Throws what the request object
    // throws, and std::invalid_argument / std::out_of_range for a segment
    // name that does not begin with a 32-bit number.
    void HandleRequest(Network::IHttpRequest& request);

    void ServePlaylist(Network::IHttpRequest& request);
    void ServeSegment(Network::IHttpRequest& request);

    // Repositions every selected track at `startUs` and leaves in the queue
    // the first sample at or after it of each track that has one.
    bool SeekTo(uint64_t startUs);
    // Muxes the queued samples before `endUs` into one TS and answers it, or
    // answers not-found when the queue is empty.
    void WriteSegment(uint64_t endUs, Network::IHttpRequest& request);

    const std::string& GetKey() const { return key; }
    const std::string& GetPath() const { return path; }
    const std::vector<uint32_t>& GetSelectedTracks() const { return selectedTracks; }
    const MediaInfo& GetMediaInfo() const { return mediaInfo; }
    const HLSPlaylist* GetPlaylist() const { return playlist.get(); }
    bool IsOpen() const { return demuxer != nullptr; }
    int64_t GetNextSegment() const { return nextSegment; }
    size_t GetQueuedSampleCount() const { return sampleQueue.size(); }

    // Parses a segment name ("7.ts", "007.ts", " +7.ts") the way strtol does
    // in base 10: leading white space and a sign, then digits up to the first
    // non-digit. Throws std::invalid_argument when no number begins the name
    // and std::out_of_range when it does not fit in 32 bits.
    static int32_t ParseSegmentNumber(const std::string& name);

private:
    // Reads `track` forward, deleting samples before `startUs`, and queues
    // the first one at or after it; stops at the end of the track.
    void QueueFirstSampleFrom(uint32_t track, uint64_t startUs);
    // Reads `track` until a sample at or after `endUs` has been queued.
    void ReadTrackUntil(uint32_t track, uint64_t endUs);
    void ClearQueue();

    std::string key;
    std::string path;
    DemuxerFactory makeDemuxer;
    std::vector<uint32_t> selectedTracks;  // audio first, then video; one of each at most
    std::unique_ptr<HLSPlaylist> playlist;
    MediaInfo mediaInfo;
    std::unique_ptr<QELIDemuxer> demuxer;
    // The segment that the demuxer's read position and the queue belong to.
    int64_t nextSegment = 0;
    // Samples read and not yet written, in decode order after each sort.
    std::deque<std::unique_ptr<Sample>> sampleQueue;
};
