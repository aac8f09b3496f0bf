// QELMP4Demuxer: the media information of an MP4 file and the dispatch to one
// reader per selected track. The pieces underneath are in the Mp4*.h files
// beside it: the header boxes, the opened file and the track reader.
#include "core/media/QELMP4Demuxer.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "core/media/MediaTime.h"
#include "core/media/Mp4DirectReading.h"
#include "core/media/Mp4HeaderBoxes.h"
#include "core/media/Mp4MovieFile.h"
#include "core/media/Mp4PacketSource.h"
#include "core/media/Mp4TrackReader.h"
#include "core/platform/File.h"

namespace {

using namespace Media;

// Read buffer of the file context, for the index and then for the samples of
// files read through the library (a sample larger than the buffer is read
// straight into its packet). About one reply piece of media: a larger buffer reads ahead
// what a seek then throws away, at a window's end and whenever sessions of one
// file take turns on its context (512 KiB served 8% fewer segments per second
// to eight clients, 64 KiB 2% fewer).
constexpr int kReadBufferSize = 128 * 1024;

// ticks * 1000 / timescale, truncated, without overflowing.
uint64_t TicksToMillis(int64_t ticks, uint32_t timescale) {
    if (ticks <= 0 || timescale == 0)
        return 0;
    const uint64_t t = uint64_t(ticks);
    return t / timescale * 1000 + t % timescale * 1000 / timescale;
}

void SilenceLibraryLog() {
    // The library's own messages about damaged files would go to stderr; this
    // server reports failures through its result codes only.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The first and the latest decode time in a stream's index, and its entry count.
struct IndexExtent {
    int64_t first = 0;
    int64_t last = 0;
    int count = 0;
};

IndexExtent ExtentOf(AVStream* stream) {
    IndexExtent extent;
    extent.count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < extent.count; ++i) {
        const int64_t time = avformat_index_get_entry(stream, i)->timestamp;
        if (i == 0)
            extent.first = extent.last = time;
        extent.last = std::max(extent.last, time);
    }
    return extent;
}

int64_t SpanTicks(const IndexExtent& extent) {
    int64_t span = 0;
    return __builtin_sub_overflow(extent.last, extent.first, &span) ? INT64_MAX : span;
}

}  // namespace

namespace Media {

// What the demuxers of one file share: the facts found when it opened
// (immutable from then on) and the file context with its lock.
struct SharedMovie {
    struct Track {
        TrackKind kind = TrackKind::Other;
        AVCodecID codecId = AV_CODEC_ID_NONE;
        TrackTiming timing;
    };
    Platform::FileIdentity identity;
    MediaInfo info;             // path and location are each demuxer's own
    std::vector<Track> tracks;  // by stream index (track number - 1)
    std::unique_ptr<SharedContext> context;
};

}  // namespace Media

namespace {

// The movies open now, by file identity. An entry lives as long as a demuxer
// holds its movie; expired entries are swept when another is added.
std::mutex cacheLock;
std::map<Platform::FileIdentity, std::weak_ptr<SharedMovie>>& Cache() {
    static auto* cache = new std::map<Platform::FileIdentity, std::weak_ptr<SharedMovie>>;
    return *cache;
}

std::shared_ptr<SharedMovie> FindShared(const Platform::FileIdentity& identity) {
    std::lock_guard<std::mutex> guard(cacheLock);
    const auto found = Cache().find(identity);
    return found == Cache().end() ? nullptr : found->second.lock();
}

// Shares `movie` under its identity, unless another demuxer shared the same
// file meanwhile: then that one is the movie to use.
std::shared_ptr<SharedMovie> AddShared(std::shared_ptr<SharedMovie> movie) {
    std::lock_guard<std::mutex> guard(cacheLock);
    auto& cache = Cache();
    for (auto it = cache.begin(); it != cache.end();)
        it = it->second.expired() ? cache.erase(it) : std::next(it);
    std::weak_ptr<SharedMovie>& entry = cache[movie->identity];
    if (std::shared_ptr<SharedMovie> earlier = entry.lock())
        return earlier;
    entry = movie;
    return movie;
}

}  // namespace

QELMP4Demuxer::QELMP4Demuxer() {
    SilenceLibraryLog();
}

QELMP4Demuxer::~QELMP4Demuxer() {
    Release();
}

void QELMP4Demuxer::Release() {
    if (movie) {
        std::lock_guard<std::mutex> guard(movie->context->lock);
        tracks.clear();
        source.reset();
    }
    movie.reset();  // outside the lock, which goes with the last holder
}

size_t QELMP4Demuxer::OpenFileCount() {
    std::lock_guard<std::mutex> guard(cacheLock);
    size_t count = 0;
    for (const auto& entry : Cache())
        count += entry.second.expired() ? 0 : 1;
    return count;
}

void QELMP4Demuxer::SetDirectReading(bool enabled) {
    Media::SetDirectReading(enabled);
}

bool QELMP4Demuxer::IsReadDirectly(uint32_t trackNumber) {
    if (FindTrack(trackNumber) == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(movie->context->lock);
    return source->IsDirect(int(trackNumber - 1));
}

const void* QELMP4Demuxer::OpenFile() const {
    return movie.get();
}

const Platform::FileIdentity* QELMP4Demuxer::Identity() const {
    return movie ? &movie->identity : nullptr;
}

uint64_t QELMP4Demuxer::IndexBytes() const {
    // The library's index costs about this much per sample.
    constexpr uint64_t kLibraryBytesPerSample = 40;
    return movie ? movie->info.sampleCount * kLibraryBytesPerSample : 0;
}

void QELMP4Demuxer::SetPath(std::string newPath) {
    path = std::move(newPath);
}

// Sets each track's timing from its index and edit list, and what the sample
// tables hold (their latest decode time and sample count) into the info.
void QELMP4Demuxer::TimeTracks(const AVFormatContext& context, const MovieHeader& header,
                               SharedMovie* opened) {
    std::vector<IndexExtent> extents;
    uint64_t longestSpanUs = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        extents.push_back(ExtentOf(context.streams[i]));
        const uint32_t timescale =
            opened->tracks[i].timing.timeless ? 0 : TimescaleOf(*context.streams[i]);
        longestSpanUs =
            std::max(longestSpanUs, MediaTimeToMicros(SpanTicks(extents[i]), timescale));
    }
    uint64_t presentationDelayUs = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        TrackTiming& timing = opened->tracks[i].timing;
        const uint32_t timescale = timing.timeless ? 0 : TimescaleOf(stream);
        // A leading empty edit delays the track, unless it would start the
        // track after every track's samples have ended: a damaged edit.
        const TrackHeader* stored = header.FindTrack(uint32_t(stream.id));
        if (stored != nullptr && stored->emptyEdit > 0) {
            const uint64_t delayUs = MediaTimeToMicros(
                int64_t(std::min<uint64_t>(stored->emptyEdit, INT64_MAX)), header.timescale);
            if (delayUs < longestSpanUs)
                timing.startDelayUs = delayUs;
        }
        // In the moov's sample tables the library counts decode times from the
        // first one moved back by the largest negative composition offset.
        timing.libraryShiftsDts = !header.fragmented && extents[i].first < 0;
        if (extents[i].count == 0)
            continue;
        if (opened->tracks[i].kind != TrackKind::Other && timing.libraryShiftsDts)
            presentationDelayUs =
                std::max(presentationDelayUs, MediaTimeToMicros(-extents[i].first, timescale));
        opened->info.sampleCount += uint64_t(extents[i].count);
        const uint64_t lastUs = MediaTimeToMicros(SpanTicks(extents[i]), timescale);
        opened->info.lastSampleUs = std::max(
            opened->info.lastSampleUs,
            lastUs > UINT64_MAX - timing.startDelayUs ? UINT64_MAX : lastUs + timing.startDelayUs);
    }
    for (SharedMovie::Track& track : opened->tracks)
        track.timing.presentationDelayUs = presentationDelayUs;
}

int32_t QELMP4Demuxer::Open() {
    Release();
    if (path.empty())
        return kDemuxFailure;
    Platform::ReadOnlyFile::OpenError error = Platform::ReadOnlyFile::OpenError::None;
    std::unique_ptr<Platform::ReadOnlyFile> opened = Platform::ReadOnlyFile::Open(path, &error);
    if (!opened)
        return error == Platform::ReadOnlyFile::OpenError::NoResources ? kDemuxNoResources
                                                                       : kDemuxFailure;
    int32_t result = kDemuxOk;
    std::shared_ptr<SharedMovie> shared = Share(std::move(opened), &result);
    if (!shared)
        return result;
    std::lock_guard<std::mutex> guard(shared->context->lock);
    source = std::make_unique<PacketSource>(*shared->context);
    movie = std::move(shared);
    return kDemuxOk;
}

std::shared_ptr<SharedMovie> QELMP4Demuxer::Share(std::unique_ptr<Platform::ReadOnlyFile> opened,
                                                  int32_t* result) {
    // The file just opened only names the movie when it is open already: its
    // descriptor closes on the way out.
    const Platform::FileIdentity identity = opened->Identity();
    if (std::shared_ptr<SharedMovie> shared = FindShared(identity))
        return shared;

    OpenFailure failure = OpenFailure::None;
    std::unique_ptr<MovieFile> file = MovieFile::Open(std::move(opened), kReadBufferSize, &failure);
    if (!file) {
        *result = failure == OpenFailure::NoResources ? kDemuxNoResources : kDemuxFailure;
        return nullptr;
    }
    const AVFormatContext* context = file->Context();

    auto built = std::make_shared<SharedMovie>();
    built->identity = identity;
    MediaInfo& info = built->info;
    info.fileSize = file->Size() > 0 ? uint64_t(file->Size()) : 0;
    const MovieHeader header = file->ReadMovieHeader();
    uint64_t longestTrackMs = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        const TrackKind kind = Classify(stream);
        // The media header as stored; the library's values where the file has
        // none of its own (fragments, or a header that could not be read).
        const TrackHeader* stored = header.fragmented ? nullptr : header.FindTrack(stream.id);
        TrackTiming timing;
        timing.timeless = stored != nullptr && stored->timescale == 0;
        built->tracks.push_back({kind, stream.codecpar->codec_id, timing});
        uint64_t durationMs = 0;
        if (stored != nullptr)
            durationMs = TicksToMillis(int64_t(std::min<uint64_t>(stored->duration, INT64_MAX)),
                                       stored->timescale);
        else if (stream.duration != AV_NOPTS_VALUE)
            durationMs = TicksToMillis(stream.duration, TimescaleOf(stream));
        if (kind == TrackKind::Other)
            continue;
        longestTrackMs = std::max(longestTrackMs, durationMs);
        if (kind == TrackKind::Mp4aAudio) {
            AudioTrackInfo track;
            track.trackId = uint32_t(stream.id);
            track.trackNumber = i + 1;
            track.durationMs = durationMs;
            const AVDictionaryEntry* language =
                av_dict_get(stream.metadata, "language", nullptr, 0);
            if (language != nullptr && language->value[0] != '\0')
                track.language = language->value;
            info.audioTracks.push_back(track);
        } else {
            VideoTrackInfo track;
            track.trackId = uint32_t(stream.id);
            track.trackNumber = i + 1;
            track.durationMs = durationMs;
            info.videoTracks.push_back(track);
        }
    }
    // The movie header's duration, truncated to milliseconds; 0 when its
    // duration or timescale is 0. A fragmented file announces no duration
    // there (the fragments come later): its length is that of its longest track.
    info.durationMs =
        TicksToMillis(int64_t(std::min<uint64_t>(header.duration, INT64_MAX)), header.timescale);
    if (info.durationMs == 0 && header.fragmented)
        info.durationMs = longestTrackMs;
    TimeTracks(*context, header, built.get());
    const bool samplesInsideFile = SamplesInsideFile(*context, file->Size());
    DirectStreams direct = FindDirectStreams(*context, header, samplesInsideFile);
    built->context = std::make_unique<SharedContext>(std::move(file));
    built->context->direct = std::move(direct);
    built->context->samplesInsideFile = samplesInsideFile;
    return AddShared(std::move(built));
}

MediaInfo QELMP4Demuxer::GetMediaInfo() {
    MediaInfo info;
    if (movie)
        info = movie->info;
    info.path = path;
    info.location = path;
    return info;
}

Media::TrackReader* QELMP4Demuxer::FindTrack(uint32_t trackNumber) {
    const auto found = tracks.find(trackNumber);
    return found == tracks.end() ? nullptr : found->second.get();
}

int32_t QELMP4Demuxer::SelectTrack(uint32_t trackNumber) {
    if (!movie || trackNumber == 0 || trackNumber > movie->tracks.size())
        return kDemuxFailure;
    std::lock_guard<std::mutex> guard(movie->context->lock);
    if (FindTrack(trackNumber) != nullptr)
        return kDemuxOk;
    const SharedMovie::Track& track = movie->tracks[trackNumber - 1];
    if (track.kind == TrackKind::Other)
        return kDemuxOk;  // left out, not selected
    if (track.kind == TrackKind::Mp4aAudio && track.codecId != AV_CODEC_ID_AAC)
        return kDemuxFailure;  // an mp4a entry carrying MP3 or another codec
    // The track reads from the file the demuxer shares: selecting needs no
    // descriptor of its own.
    std::unique_ptr<TrackReader> reader =
        TrackReader::Create(*source, int(trackNumber - 1), track.kind, track.timing);
    if (!reader)
        return kDemuxFailure;
    tracks.emplace(trackNumber, std::move(reader));
    return kDemuxOk;
}

int32_t QELMP4Demuxer::Seek(uint32_t trackNumber, uint64_t timeUs) {
    TrackReader* track = FindTrack(trackNumber);
    if (track == nullptr)
        return kDemuxFailure;
    std::lock_guard<std::mutex> guard(movie->context->lock);
    return track->Seek(timeUs);
}

bool QELMP4Demuxer::ReservedQuery() {
    return false;
}

bool QELMP4Demuxer::IsEndOfTrack(uint32_t trackNumber) {
    TrackReader* track = FindTrack(trackNumber);
    if (track == nullptr)
        return true;
    std::lock_guard<std::mutex> guard(movie->context->lock);
    return track->IsEnd();
}

Sample* QELMP4Demuxer::ReadSample(uint32_t trackNumber) {
    TrackReader* track = FindTrack(trackNumber);
    if (track == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(movie->context->lock);
    return track->Read();
}

bool QELMP4Demuxer::PeekPayloadSizes(uint32_t trackNumber, uint64_t endUs,
                                     std::vector<uint32_t>* sizes) {
    TrackReader* track = FindTrack(trackNumber);
    if (track == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(movie->context->lock);
    return track->PeekPayloadSizes(endUs, sizes);
}
