/*
 * Joins two objects into one demuxer: a movie, which other demuxers may share, and a reader made
 * from it, which belongs to this demuxer alone. Open obtains both or keeps neither; reading calls
 * then go to the reader, while facts, identity and index size come from the movie. Before that,
 * calls answer with their failure, end or empty value instead of touching a null pointer. Selected
 * tracks are also noted here, because a new reader starts with none and has to be given them
 * again.
 */
#include "core/media/QELMP4Demuxer.h"

#include <algorithm>
#include <utility>

#include "core/media/Movie.h"

QELMP4Demuxer::QELMP4Demuxer() = default;

QELMP4Demuxer::~QELMP4Demuxer() {
    reader.reset();  // before the movie it reads
}

size_t QELMP4Demuxer::OpenFileCount() {
    return Media::OpenMovieCount();
}

void QELMP4Demuxer::SetDirectReading(bool enabled) {
    Media::SetOwnIndex(enabled);
}

// Only stores the path: a file already open stays in use until the next Open, though GetMediaInfo
// reports the new path at once.
void QELMP4Demuxer::SetPath(std::string newPath) {
    path = std::move(newPath);
}

int32_t QELMP4Demuxer::Open() {
    // The previous file is let go before anything can fail, so a failed Open leaves the demuxer
    // closed and not still reading the old movie.
    reader.reset();
    movie.reset();
    selected.clear();
    if (path.empty())
        return kDemuxFailure;
    int32_t result = kDemuxOk;
    std::shared_ptr<Media::Movie> opened = Media::OpenMovie(path, &result);
    if (!opened)
        return result;
    // Both objects stay in locals until the reader exists, so the members never hold a movie
    // without its reader. The file has opened by now, hence a failure here counts as short
    // resources.
    std::unique_ptr<Media::MovieReader> fresh = opened->NewReader();
    if (!fresh)
        return kDemuxNoResources;
    movie = std::move(opened);
    reader = std::move(fresh);
    return kDemuxOk;
}

MediaInfo QELMP4Demuxer::GetMediaInfo() {
    MediaInfo info;
    if (movie)
        info = movie->Info();
    // The shared movie may have been opened under another path, so this demuxer's own path
    // replaces whatever the facts carry.
    info.path = path;
    info.location = path;
    return info;
}

int32_t QELMP4Demuxer::SelectTrack(uint32_t trackNumber) {
    if (!reader)
        return kDemuxFailure;
    const int32_t result = reader->SelectTrack(trackNumber);
    // A zero result does not prove selection, since an unreadable track kind also gives 0; the
    // reader is asked as well. Repeats are not listed again: selecting 2, 1, 2 leaves {2, 1}.
    if (result == kDemuxOk && reader->IsSelected(trackNumber) &&
        std::find(selected.begin(), selected.end(), trackNumber) == selected.end())
        selected.push_back(trackNumber);
    return result;
}

int32_t QELMP4Demuxer::Seek(uint32_t trackNumber, uint64_t timeUs) {
    return reader ? reader->Seek(trackNumber, timeUs) : kDemuxFailure;
}

bool QELMP4Demuxer::ReservedQuery() {
    return false;
}

bool QELMP4Demuxer::IsEndOfTrack(uint32_t trackNumber) {
    return !reader || reader->IsEndOfTrack(trackNumber);
}

Sample* QELMP4Demuxer::ReadSample(uint32_t trackNumber) {
    return reader ? reader->ReadSample(trackNumber) : nullptr;
}

bool QELMP4Demuxer::PeekPayloadSizes(uint32_t trackNumber, uint64_t endUs,
                                     std::vector<uint32_t>* sizes) {
    return reader && reader->PeekPayloadSizes(trackNumber, endUs, sizes);
}

std::unique_ptr<QELMP4Demuxer> QELMP4Demuxer::Sibling() const {
    if (!movie)
        return nullptr;
    std::unique_ptr<Media::MovieReader> fresh = movie->NewReader();
    if (!fresh)
        return nullptr;
    std::unique_ptr<QELMP4Demuxer> other(new QELMP4Demuxer);
    // Holding the same movie keeps it alive whichever demuxer goes first. The selection and the
    // stored flag are not copied.
    other->path = path;
    other->movie = movie;
    other->reader = std::move(fresh);
    return other;
}

std::unique_ptr<QELIDemuxer> QELMP4Demuxer::NewReader() {
    std::unique_ptr<QELMP4Demuxer> other = Sibling();
    if (!other)
        return nullptr;
    // Selecting through the new demuxer fills its own list too, so it can make further readers.
    // One failure gives up the whole reader, so no caller gets one with some tracks missing.
    for (uint32_t track : selected) {
        if (other->SelectTrack(track) != kDemuxOk)
            return nullptr;
    }
    return other;
}

void QELMP4Demuxer::WillRead(uint64_t endUs) {
    if (reader)
        reader->WillRead(endUs);
}

bool QELMP4Demuxer::ReadStored() {
    stored = reader && reader->ReadStored();
    return stored;
}

bool QELMP4Demuxer::PeekStored(uint32_t trackNumber, uint64_t endUs,
                               std::vector<StoredSampleInfo>* samples) {
    return reader && stored && reader->PeekStored(trackNumber, endUs, samples);
}

std::shared_ptr<const Platform::ReadOnlyFile> QELMP4Demuxer::StoredFile() const {
    return reader && stored ? reader->StoredFile() : nullptr;
}

std::unique_ptr<QELIDemuxer> QELMP4Demuxer::NewTrackReader(uint32_t trackNumber) {
    if (std::find(selected.begin(), selected.end(), trackNumber) == selected.end())
        return nullptr;
    std::unique_ptr<QELMP4Demuxer> other = Sibling();
    // The tests run in order and stop at the first failure: stored reading is switched on only
    // after the track is selected, and only if this demuxer uses it.
    if (!other || other->SelectTrack(trackNumber) != kDemuxOk || (stored && !other->ReadStored()))
        return nullptr;
    return other;
}

bool QELMP4Demuxer::IsReadDirectly(uint32_t trackNumber) {
    return reader && reader->IsReadDirectly(trackNumber);
}

MovieId QELMP4Demuxer::GetMovieId() const {
    // The movie's address serves as the id, so demuxers sharing one movie agree.
    return MovieId(movie.get());
}

const Platform::FileIdentity* QELMP4Demuxer::Identity() const {
    return movie ? &movie->Identity() : nullptr;
}

uint64_t QELMP4Demuxer::IndexBytes() const {
    return movie ? movie->IndexBytes() : 0;
}
