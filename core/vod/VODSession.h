#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/api/SharedFolders.h"
#include "core/media/MediaInfo.h"
#include "core/media/QELIDemuxer.h"
#include "core/media/Sample.h"
#include "core/network/IHttpRequest.h"
#include "core/platform/File.h"
#include "core/platform/Mutex.h"
#include "core/vod/CacheValidation.h"
#include "core/vod/HLSPlaylist.h"
#include "core/vod/StreamList.h"
#include "core/vod/StreamVariant.h"

// One opened media file that an HLS player fetches from: the demuxer with the
// selected tracks, and the playlist.
//
// Thread: every member may be called from any thread, several at once.
// `readLock` guards the demuxer and playlist against Close and the fields that
// say so; it is held for a few lines at a time, never while a segment is read.
// A segment is answered by a body that the HTTP layer pulls piece by piece
// after the handler returned, reading through a reader of the open file of
// its own (see ServeSegment). Open and OpenOnce open under the lock; Close,
// which the manager calls once no lease holds the session, takes it too.
//
// Lock order: the manager's lock, then `readLock` (the manager closes
// sessions under its lock), then the movie registry's lock or a movie's
// file-context lock (opening the file, making a reader); never the other way.
class VODSession : public std::enable_shared_from_this<VODSession> {
public:
    static constexpr uint64_t kSegmentDurationUs = 10000000;
    // A piece of a segment answer closes once it holds this many bytes; it
    // holds at least one whole sample, so a larger sample makes a larger piece.
    static constexpr size_t kDefaultChunkBytes = 256 * 1024;

    // Makes the demuxer that Open uses; the default makes a QELMP4Demuxer.
    using DemuxerFactory = std::function<std::unique_ptr<QELIDemuxer>()>;

    // With `shares`, the file is opened only where they admit its path, at
    // every opening (a reopening too), through the path they resolved it to.
    VODSession(std::string key, std::string path, DemuxerFactory makeDemuxer = nullptr,
               std::shared_ptr<const SharedFolders> shares = nullptr);
    VODSession(const VODSession&) = delete;
    VODSession& operator=(const VODSession&) = delete;
    ~VODSession();

    // Opens the file and selects its first audio and first video track, then
    // creates the playlist. True when open (also when it was open already);
    // false when the file does not open, leaving demuxer and playlist null.
    bool Open() EXCLUDES(readLock);
    // Open on the first call only, serialised with other callers; later calls
    // answer whether the session is open. For the manager, which opens
    // sessions outside its own lock. An attempt that failed for lack of
    // descriptors or memory does not count: the next call tries again.
    bool OpenOnce() EXCLUDES(readLock);
    // True when the last attempt to open failed for lack of descriptors or
    // memory (the file may be sound).
    bool LackedResources() EXCLUDES(readLock);
    // The movie the session reads (sessions of one file share it, see
    // QELIDemuxer::GetMovieId), or the empty id when it holds none. Any
    // thread, no lock: a value of a moment ago while the session opens or
    // closes.
    MovieId GetMovieId() const { return movieId.load(); }
    // The identity of the file the session opened (see
    // Platform::FileIdentity), and whether it has one: false before it opened
    // or when its file did not open. Any thread.
    bool FileIdentity(Platform::FileIdentity* identity) const EXCLUDES(readLock);
    // The memory the index of the session's open file holds (shared with the
    // other sessions of that file); 0 when it holds none. Any thread, no lock.
    uint64_t IndexBytes() const { return indexBytes.load(); }
    // Destroys the demuxer, the playlist and every queued sample.
    void Close() EXCLUDES(readLock);
    // Reopens the file when the file at the session's path is no longer the
    // one the session last tried to open (its identity differs, or it is gone,
    // or it appeared), so that the next answers, and their entity tags, come
    // from the file on disk. Segment answers of the file before still being
    // sent end short. Nothing before the first OpenOnce. Any thread; looks at
    // the file's attributes only, opens it only when it changed.
    void ReopenIfChanged() EXCLUDES(readLock);
    // Whether a SessionLease holds the session. Any thread: a value of a
    // moment ago, unless the caller rules out new leases (see SessionLease).
    bool InUse() const { return leases.load() != 0; }

    // Appends the "hls" entry for `host` (the request's Host header, used
    // unchanged) and returns true; false without a playlist.
    bool GetStreams(std::vector<StreamEntry>* streams, const std::string& host) const
        EXCLUDES(readLock);
    // The file's tracks of a kind or codec that no stream carries, by track
    // number. (A second track of a carried codec is not among them: files of
    // H.264 and AAC alone keep their getMediaInfo answer.)
    std::vector<LeftOutTrack> GetLeftOut() const EXCLUDES(readLock);

    // Answers a playlist (path contains ".m3u8"), a segment (".ts", with the
    // file open) or the not-found failure. Throws what the request object
    // throws, and std::invalid_argument / std::out_of_range for a segment
    // name that does not begin with a 32-bit number.
    void HandleRequest(Network::IHttpRequest& request) EXCLUDES(readLock);

    void ServePlaylist(Network::IHttpRequest& request) EXCLUDES(readLock);
    // Answers with a body that reads the window through a reader of its own,
    // positioned at the window's start, and muxes it while it is sent
    // (not-found when the window holds no sample). When the session is owned
    // by a std::shared_ptr (as the manager owns it), the body keeps it alive
    // and holds a lease on it while it is sent; otherwise the caller keeps
    // the session alive as long as the body lives.
    void ServeSegment(Network::IHttpRequest& request) EXCLUDES(readLock);
    // For a session whose segments are fragmented MP4: the initialization
    // segment, and segment "n.m4s" (as ServeSegment does for TS).
    void ServeInit(Network::IHttpRequest& request) EXCLUDES(readLock);
    void ServeFragment(Network::IHttpRequest& request) EXCLUDES(readLock);

    // How the session's segments are cut (PlainTs before it opened).
    SegmentFormat GetSegmentFormat() const EXCLUDES(readLock);

    const std::string& GetKey() const { return key; }
    const std::string& GetPath() const { return path; }
    // Copies of the moment: Close, and a reopening, change them.
    std::vector<uint32_t> GetSelectedTracks() const EXCLUDES(readLock);
    MediaInfo GetMediaInfo() const EXCLUDES(readLock);
    // Valid until the session closes or reopens its file.
    const HLSPlaylist* GetPlaylist() const EXCLUDES(readLock);
    bool IsOpen() const EXCLUDES(readLock);
    // The piece size of later segment answers (tests use small pieces to see
    // segments of small files interleave).
    void SetChunkBytes(size_t bytes) EXCLUDES(readLock);

    // The segment after the last one answered whole, or the number of the
    // last one answered not found: where a player that reads on goes next.
    int64_t GetNextSegment() EXCLUDES(readLock);

    // Parses a segment name ("7.ts", "007.ts", " +7.ts") the way strtol does
    // in base 10: leading white space and a sign, then digits up to the first
    // non-digit. Throws std::invalid_argument when no number begins the name
    // and std::out_of_range when it does not fit in 32 bits.
    static int32_t ParseSegmentNumber(const std::string& name);

private:
    friend class SessionLease;
    class SegmentStream;   // the body of one segment answer (VODSegment.cpp)
    class FragmentStream;  // the same for fragmented MP4 (VODFragment.cpp)

    // The last component of a request path: the name of what it asks for.
    static std::string LastPathComponent(const std::string& path);
    // Chooses the segment format of the selected tracks and makes what it
    // needs: the multivariant playlist, the initialization segment.
    void DescribeStreamLocked() REQUIRES(readLock);
    void ForgetStreamLocked() REQUIRES(readLock);
    // The selected tracks in track order, for a fragment.
    std::vector<SelectedTrack> FragmentTracksLocked() const REQUIRES(readLock);
    CacheValidator NamedValidatorLocked(const std::string& what) const REQUIRES(readLock);

    bool OpenLocked() REQUIRES(readLock);
    bool OpenOnceLocked() REQUIRES(readLock);
    // Sets nextSegment for the segment request of `ticket`, unless a later
    // request has begun since.
    void SetNextSegment(int64_t number, uint64_t ticket) EXCLUDES(readLock);
    // The validator of the playlist answer, and of the answer for segment
    // `number`: none without an identity, nor for a segment that the playlist
    // does not list.
    CacheValidator PlaylistValidatorLocked() const REQUIRES(readLock);
    CacheValidator SegmentValidatorLocked(int32_t number) const REQUIRES(readLock);
    CacheValidator SegmentValidatorOf(int32_t number) EXCLUDES(readLock);

    const std::string key;
    const std::string path;
    const DemuxerFactory makeDemuxer;
    const std::shared_ptr<const SharedFolders> shares;

    mutable Platform::Mutex readLock;
    // Audio first, then video; one of each at most.
    std::vector<uint32_t> selectedTracks GUARDED_BY(readLock);
    std::unique_ptr<HLSPlaylist> playlist GUARDED_BY(readLock);
    // The selected tracks as the segment format sees them, the format, and
    // for other than plain TS the multivariant playlist; for fragmented MP4
    // the initialization segment.
    std::vector<SelectedTrack> carried GUARDED_BY(readLock);
    SegmentFormat segmentFormat GUARDED_BY(readLock) = SegmentFormat::PlainTs;
    std::string variantPlaylist GUARDED_BY(readLock);
    std::vector<uint8_t> initSegment GUARDED_BY(readLock);
    MediaInfo mediaInfo GUARDED_BY(readLock);
    std::unique_ptr<QELIDemuxer> demuxer GUARDED_BY(readLock);
    int64_t nextSegment GUARDED_BY(readLock) = 0;
    uint64_t latestTicket GUARDED_BY(readLock) = 0;  // segment requests so far
    std::atomic<MovieId> movieId = {MovieId()};      // written under readLock
    std::atomic<uint64_t> indexBytes{0};             // written under readLock
    bool hasIdentity GUARDED_BY(readLock) = false;
    Platform::FileIdentity identity GUARDED_BY(readLock);
    bool openAttempted GUARDED_BY(readLock) = false;
    bool lackedResources GUARDED_BY(readLock) = false;
    size_t chunkBytes GUARDED_BY(readLock) = kDefaultChunkBytes;
    // What was at the path when the session last tried to open it: whether a
    // regular file, and its identity then.
    bool foundOnDisk GUARDED_BY(readLock) = false;
    Platform::FileIdentity identityOnDisk GUARDED_BY(readLock);

    // SessionLeases that hold the session now.
    std::atomic<size_t> leases{0};
};
