// VODSession and HTTP caches: the validators of its answers, and the reopening
// of a file changed on disk, which gives the answers new ones.

#include "core/vod/HLSPlaylist.h"
#include "core/vod/VODSession.h"

void VODSession::ReopenIfChanged() {
    // The look at the disk goes without the lock: it may wait on the drive.
    Platform::FileIdentity onDisk;
    const bool found = Platform::PathIdentity(path, &onDisk);

    Platform::MutexLock guard(readLock);
    if (!openAttempted || (found == foundOnDisk && (!found || onDisk == identityOnDisk))) {
        return;
    }
    movieId = MovieId();
    indexBytes = 0;
    hasIdentity = false;
    demuxer.reset();
    playlist.reset();
    ForgetStreamLocked();
    // Without selected tracks, a segment request that saw the old file open
    // finds nothing to read should the new one not open.
    selectedTracks.clear();
    mediaInfo = MediaInfo();
    // Segments of the old file being sent go on with the old file's movie,
    // which their readers hold.
    nextSegment = 0;
    ++latestTicket;
    openAttempted = false;
    OpenOnceLocked();
}

CacheValidator VODSession::PlaylistValidatorLocked() const {
    return hasIdentity && playlist ? PlaylistValidator(identity) : CacheValidator();
}

CacheValidator VODSession::SegmentValidatorLocked(int32_t number) const {
    const bool listed = playlist && number >= 0 &&
                        int64_t(number) * HLSPlaylist::kSegmentSeconds < playlist->GetDuration();
    return hasIdentity && listed ? SegmentValidator(identity, number) : CacheValidator();
}

CacheValidator VODSession::SegmentValidatorOf(int32_t number) {
    Platform::MutexLock guard(readLock);
    return SegmentValidatorLocked(number);
}
