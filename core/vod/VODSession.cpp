/*
 * Opens one media file for a session, keeps its state behind `readLock`, and hands each request to
 * the method that answers it. Opening runs from the share check through the demuxer and track
 * selection to the stream description and the playlist, in that order, as each step uses the one
 * before. OpenOnceLocked wraps this with a record of the attempt, its identity and its index size.
 * A non-null `demuxer` is what counts as open, for the request dispatch too.
 */
#include "core/vod/VODSession.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/media/QELMP4Demuxer.h"
#include "core/router/Keywords.h"
#include "core/vod/MediaResponse.h"

namespace {
constexpr char kHls[] = "hls";
constexpr char kPlaylistTail[] = "/playlist.m3u8";
constexpr char kPlaylistMarker[] = ".m3u8";
constexpr char kSegmentMarker[] = ".ts";
constexpr char kFragmentMarker[] = ".m4s";
constexpr char kInitName[] = "init.mp4";
constexpr char kAudioType[] = "audio";
constexpr char kVideoType[] = "video";
}  // namespace

VODSession::VODSession(std::string key, std::string path, DemuxerFactory makeDemuxer,
                       std::shared_ptr<const SharedFolders> shares)
    : key(std::move(key)),
      path(std::move(path)),
      makeDemuxer(std::move(makeDemuxer)),
      shares(std::move(shares)) {}

VODSession::~VODSession() {
    Close();
}

bool VODSession::Open() {
    Platform::MutexLock guard(readLock);
    return OpenLocked();
}

bool VODSession::OpenLocked() {
    if (demuxer) {
        return true;
    }
    std::string toOpen = path;
    // A path that is admitted is opened as the shares resolved it, in `toOpen`. A refusal clears
    // `lackedResources`, so OpenOnceLocked counts the attempt and does not repeat it.
    if (shares && !shares->Admit(path, &toOpen)) {
        lackedResources = false;
        return false;  // answered like a file that does not open
    }
    demuxer = makeDemuxer ? makeDemuxer() : std::make_unique<QELMP4Demuxer>();
    demuxer->SetPath(toOpen);
    const int32_t opened = demuxer->Open();
    lackedResources = opened == kDemuxNoResources;
    if (opened != kDemuxOk) {
        demuxer.reset();
        return false;
    }
    mediaInfo = demuxer->GetMediaInfo();

    // One track of each kind: the first listed. A track the demuxer refuses
    // (an "mp4a" entry that is not AAC) is not read, and the segments do not
    // announce its kind.
    for (const AudioTrackInfo& track : mediaInfo.audioTracks) {
        if (track.mediaType == kAudioType) {
            const int32_t selected = demuxer->SelectTrack(track.trackNumber);
            if (selected == kDemuxOk) {
                selectedTracks.push_back(track.trackNumber);
            }
            // Joined with the earlier value, so that a later success with the video track cannot
            // hide a shortage met on the audio track. OpenOnceLocked decides by this flag.
            lackedResources = lackedResources || selected == kDemuxNoResources;
            // Leaves the loop whether or not the selection worked: if the first audio track is
            // refused, a second one is not tried and the session goes on without audio.
            break;
        }
    }
    for (const VideoTrackInfo& track : mediaInfo.videoTracks) {
        if (track.mediaType == kVideoType) {
            const int32_t selected = demuxer->SelectTrack(track.trackNumber);
            if (selected == kDemuxOk) {
                selectedTracks.push_back(track.trackNumber);
            }
            lackedResources = lackedResources || selected == kDemuxNoResources;
            break;
        }
    }
    // Has to run before the playlist is made, which depends on `carried` and `segmentFormat`.
    DescribeStreamLocked();
    if (!playlist) {
        // The windows that the selected tracks' samples reach: a window of
        // another track's samples alone would have nothing to stream.
        uint64_t lastSampleUs = 0;
        // The counts add up while the last sample time is the maximum: audio ending at 61200000
        // with 2870 samples and video at 60900000 with 1827 give 61200000 and 4697.
        uint64_t sampleCount = 0;
        for (const SelectedTrack& track : carried) {
            for (const AudioTrackInfo& audio : mediaInfo.audioTracks) {
                if (audio.trackNumber == track.trackNumber) {
                    lastSampleUs = std::max(lastSampleUs, audio.lastSampleUs);
                    sampleCount += audio.sampleCount;
                }
            }
            for (const VideoTrackInfo& video : mediaInfo.videoTracks) {
                if (video.trackNumber == track.trackNumber) {
                    lastSampleUs = std::max(lastSampleUs, video.lastSampleUs);
                    sampleCount += video.sampleCount;
                }
            }
        }
        playlist = std::make_unique<HLSPlaylist>(
            key, HLSPlaylist::CoveredSeconds(mediaInfo.durationMs, lastSampleUs, sampleCount),
            segmentFormat == SegmentFormat::Fmp4);
    }
    return true;
}

bool VODSession::OpenOnce() {
    Platform::MutexLock guard(readLock);
    return OpenOnceLocked();
}

bool VODSession::OpenOnceLocked() {
    if (!openAttempted) {
        // Taken before the opening: if the file is replaced between the two steps, the older
        // identity is on record and the change can still be noticed. Taken afterwards, the
        // replacement would pass for the file already opened.
        foundOnDisk = Platform::PathIdentity(path, &identityOnDisk);
        OpenLocked();
        if (lackedResources) {
            // A track that could not be selected for want of a descriptor
            // would read as empty for the session's whole life: all or nothing.
            demuxer.reset();
            playlist.reset();
            selectedTracks.clear();
        }
        // Only a shortage leaves the attempt open for another try. A file that simply does not
        // open sets the flag, and later calls answer false without opening it again.
        openAttempted = !lackedResources;
        // Read after the possible reset above, so a failed attempt publishes the empty id and 0.
        movieId = demuxer ? demuxer->GetMovieId() : MovieId();
        indexBytes = demuxer ? demuxer->IndexBytes() : 0;
        const Platform::FileIdentity* opened = demuxer ? demuxer->Identity() : nullptr;
        hasIdentity = opened != nullptr;
        identity = opened != nullptr ? *opened : Platform::FileIdentity();
    }
    return demuxer != nullptr;
}

// `out` is written only when there is an identity; a null `out` just asks whether there is one.
bool VODSession::FileIdentity(Platform::FileIdentity* out) const {
    Platform::MutexLock guard(readLock);
    if (hasIdentity && out != nullptr) {
        *out = identity;
    }
    return hasIdentity;
}

bool VODSession::LackedResources() {
    Platform::MutexLock guard(readLock);
    return lackedResources;
}

void VODSession::Close() {
    // Under the lock, so that whoever used the session last (a request or a
    // reply body on another thread) is seen to be done with it.
    Platform::MutexLock guard(readLock);
    movieId = MovieId();
    indexBytes = 0;
    hasIdentity = false;
    // A SegmentStream still being sent reads through its own reader, not through this demuxer.
    demuxer.reset();
    playlist.reset();
    ForgetStreamLocked();
}

bool VODSession::GetStreams(std::vector<StreamEntry>* streams, const std::string& host) const {
    Platform::MutexLock guard(readLock);
    if (!playlist) {
        return false;
    }
    std::string tail;
    // A playlist named "abc" gives the tail "abc/playlist.m3u8"; with an empty name the URI stops
    // after the last slash.
    if (!playlist->GetName().empty()) {
        tail = playlist->GetName() + kPlaylistTail;
    }
    StreamEntry entry;
    entry.protocol = kHls;
    entry.uri = kHttpScheme + host + kSlash + kMedia + kSlash + kVod + kSlash + tail;
    streams->push_back(std::move(entry));
    return true;
}

void VODSession::HandleRequest(Network::IHttpRequest& request) {
    const std::string requestPath = request.GetPath();
    bool open = false;
    bool fragmented = false;
    {
        // The state is copied and the lock released before dispatch, because ServeSegment takes
        // `readLock` itself. It also checks `demuxer` again, as the session may close in between.
        Platform::MutexLock guard(readLock);
        open = demuxer != nullptr;
        fragmented = segmentFormat == SegmentFormat::Fmp4;
    }
    const std::string name = LastPathComponent(requestPath);
    // Tested first and without regard to `open`, so a path with ".m3u8" anywhere in it goes to the
    // playlist.
    if (requestPath.find(kPlaylistMarker) != std::string::npos) {
        ServePlaylist(request);
    } else if (fragmented && open && name == kInitName) {
        ServeInit(request);
    } else if (fragmented && open && name.find(kFragmentMarker) != std::string::npos) {
        ServeFragment(request);
    } else if (!fragmented && open && requestPath.find(kSegmentMarker) != std::string::npos) {
        ServeSegment(request);
    } else {
        // Also reached by a segment name of the other format, such as "3.ts" on a fragmented MP4
        // session, and by segments of a closed session.
        return SendNotFound(request);
    }
}

int32_t VODSession::ParseSegmentNumber(const std::string& name) {
    const char* begin = name.c_str();
    char* end = nullptr;
    // strtol does not clear errno on success, so a stale ERANGE would reject a good number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin) {
        throw std::invalid_argument("Segment name without a number: " + name);
    }
    // Both tests are needed: where long has 64 bits, 4294967296 parses without ERANGE and only the
    // limits catch it; where it has 32, only ERANGE tells.
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        throw std::out_of_range("Segment number out of range: " + name);
    }
    return static_cast<int32_t>(value);
}

// ServeSegment copies the value for its body, so segments already being sent keep their piece
// size.
void VODSession::SetChunkBytes(size_t bytes) {
    Platform::MutexLock guard(readLock);
    chunkBytes = bytes;
}

int64_t VODSession::GetNextSegment() {
    Platform::MutexLock guard(readLock);
    return nextSegment;
}

std::vector<uint32_t> VODSession::GetSelectedTracks() const {
    Platform::MutexLock guard(readLock);
    return selectedTracks;
}

MediaInfo VODSession::GetMediaInfo() const {
    Platform::MutexLock guard(readLock);
    return mediaInfo;
}

// The lock covers reading the pointer, not the caller's use of the playlist afterwards.
const HLSPlaylist* VODSession::GetPlaylist() const {
    Platform::MutexLock guard(readLock);
    return playlist.get();
}

bool VODSession::IsOpen() const {
    Platform::MutexLock guard(readLock);
    return demuxer != nullptr;
}
