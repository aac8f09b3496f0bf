#include "core/media/LibraryMovie.h"

#include <algorithm>
#include <map>
#include <mutex>  // std::call_once
#include <new>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "core/media/MediaTime.h"
#include "core/media/Mp4HeaderBoxes.h"
#include "core/media/Mp4MovieFile.h"
#include "core/media/Mp4PacketSource.h"
#include "core/media/Mp4TrackReader.h"

namespace Media {
namespace {

// Read buffer of the file context. About one reply piece of media: a larger
// buffer reads ahead what a seek then throws away, whenever readers of one
// file take turns on its context.
constexpr int kReadBufferSize = 128 * 1024;
// libavformat's index costs about this much per sample.
constexpr uint64_t kLibraryBytesPerSample = 40;

void SilenceLibraryLog() {
    // libavformat's own messages about damaged files would go to stderr; this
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

// Whether every sample of every AAC and H.264 stream of `context` lies whole
// inside the file of `fileSize` bytes. When one does not, libavformat's packet
// reader ends every track at the first such sample it meets, in an order of
// its own, so how far each track goes cannot be told from the index.
bool SamplesInsideFile(const AVFormatContext& context, int64_t fileSize) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        AVStream* stream = context.streams[i];
        if (Classify(*stream) == TrackKind::Other)
            continue;
        const int count = avformat_index_get_entries_count(stream);
        for (int e = 0; e < count; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, e);
            if (entry->pos < 0 || entry->size <= 0 || entry->pos > fileSize - entry->size ||
                (entry->flags & AVINDEX_DISCARD_FRAME) != 0)
                return false;
        }
    }
    return true;
}

int64_t SpanTicks(const IndexExtent& extent) {
    int64_t span = 0;
    return __builtin_sub_overflow(extent.last, extent.first, &span) ? INT64_MAX : span;
}

// The decode time, counted from the first sample, of the last sample that
// starts before `endTicks`: samples at or after a track's end are padding
// (an AAC encoder's last frame) that no player presents. The last sample's
// when the end is unknown (0) or comes before every sample.
int64_t LastDecodeTimeBefore(AVStream* stream, const IndexExtent& extent, int64_t endTicks) {
    if (endTicks <= 0)
        return SpanTicks(extent);
    bool found = false;
    int64_t last = 0;
    for (int i = 0; i < extent.count; ++i) {
        int64_t time = 0;
        if (__builtin_sub_overflow(avformat_index_get_entry(stream, i)->timestamp, extent.first,
                                   &time) ||
            time >= endTicks)
            continue;
        last = found ? std::max(last, time) : time;
        found = true;
    }
    return found ? last : SpanTicks(extent);
}

}  // namespace

struct LibraryMovieParts {
    struct Track {
        TrackKind kind = TrackKind::Other;
        AVCodecID codecId = AV_CODEC_ID_NONE;
        TrackTiming timing;
    };
    std::vector<Track> tracks;  // by stream index (track number - 1)
    std::unique_ptr<SharedContext> context;
};

namespace {

// One reader: a packet source on the shared context and a track reader per
// selected track, every call under the context's lock.
//
// Thread: one at a time (MovieReader's contract); readers of one movie on
// different threads take turns on the context's lock.
class LibraryReader : public MovieReader {
public:
    explicit LibraryReader(LibraryMovieParts& parts) : parts(parts) {}
    ~LibraryReader() override {
        Platform::MutexLock guard(parts.context->lock);
        tracks.clear();
        source.reset();
    }

    void Start() {
        Platform::MutexLock guard(parts.context->lock);
        source = std::make_unique<PacketSource>(*parts.context);
    }

    int32_t SelectTrack(uint32_t trackNumber) override {
        if (trackNumber == 0 || trackNumber > parts.tracks.size())
            return -1;
        Platform::MutexLock guard(parts.context->lock);
        if (tracks.count(trackNumber) != 0)
            return 0;
        const LibraryMovieParts::Track& track = parts.tracks[trackNumber - 1];
        if (track.kind == TrackKind::Other)
            return 0;  // left out, not selected
        if (track.kind == TrackKind::Mp4aAudio && track.codecId != AV_CODEC_ID_AAC)
            return -1;  // an mp4a entry carrying MP3 or another codec
        std::unique_ptr<TrackReader> reader =
            TrackReader::Create(*source, int(trackNumber - 1), track.kind, track.timing);
        if (!reader)
            return -1;
        tracks.emplace(trackNumber, std::move(reader));
        return 0;
    }

    int32_t Seek(uint32_t trackNumber, uint64_t timeUs) override {
        Platform::MutexLock guard(parts.context->lock);
        TrackReader* track = Find(trackNumber);
        return track == nullptr ? -1 : track->Seek(timeUs);
    }

    bool IsEndOfTrack(uint32_t trackNumber) override {
        Platform::MutexLock guard(parts.context->lock);
        TrackReader* track = Find(trackNumber);
        return track == nullptr || track->IsEnd();
    }

    Sample* ReadSample(uint32_t trackNumber) override {
        Platform::MutexLock guard(parts.context->lock);
        TrackReader* track = Find(trackNumber);
        return track == nullptr ? nullptr : track->Read();
    }

    bool PeekPayloadSizes(uint32_t trackNumber, uint64_t endUs,
                          std::vector<uint32_t>* sizes) override {
        Platform::MutexLock guard(parts.context->lock);
        TrackReader* track = Find(trackNumber);
        return track != nullptr && track->PeekPayloadSizes(endUs, sizes);
    }

    bool IsReadDirectly(uint32_t /*trackNumber*/) override { return false; }

    bool IsSelected(uint32_t trackNumber) override {
        Platform::MutexLock guard(parts.context->lock);
        return Find(trackNumber) != nullptr;
    }

private:
    TrackReader* Find(uint32_t trackNumber) REQUIRES(parts.context->lock) {
        const auto found = tracks.find(trackNumber);
        return found == tracks.end() ? nullptr : found->second.get();
    }

    LibraryMovieParts& parts;
    std::unique_ptr<PacketSource> source PT_GUARDED_BY(parts.context->lock);
    // Selected, by track number.
    std::map<uint32_t, std::unique_ptr<TrackReader>> tracks GUARDED_BY(parts.context->lock);
};

// Sets each track's timing from its index and edit list, and what the sample
// tables hold (their latest decode time and sample count) into `info`.
void TimeTracks(const AVFormatContext& context, const MovieHeader& header,
                std::vector<LibraryMovieParts::Track>& tracks, MediaInfo* info) {
    std::vector<IndexExtent> extents;
    uint64_t longestSpanUs = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        extents.push_back(ExtentOf(context.streams[i]));
        const uint32_t timescale = tracks[i].timing.timeless ? 0 : TimescaleOf(*context.streams[i]);
        longestSpanUs =
            std::max(longestSpanUs, MediaTimeToMicros(SpanTicks(extents[i]), timescale));
    }
    uint64_t presentationDelayUs = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        TrackTiming& timing = tracks[i].timing;
        const uint32_t timescale = timing.timeless ? 0 : TimescaleOf(stream);
        // A leading empty edit delays the track, unless it would start the
        // track after every track's samples have ended: a damaged edit.
        const TrackHeader* stored = header.FindTrack(uint32_t(stream.id));
        if (stored != nullptr && stored->emptyEdit > 0) {
            const uint64_t delayUs =
                MediaTimeToMicros(ClampToSigned(stored->emptyEdit), header.timescale);
            if (delayUs < longestSpanUs)
                timing.startDelayUs = delayUs;
        }
        // In the moov's sample tables libavformat counts decode times from
        // the first one moved back by the largest negative composition offset.
        timing.shiftsDts = !header.fragmented && extents[i].first < 0;
        if (extents[i].count == 0)
            continue;
        if (tracks[i].kind != TrackKind::Other && timing.shiftsDts)
            presentationDelayUs =
                std::max(presentationDelayUs, MediaTimeToMicros(-extents[i].first, timescale));
        // The stored media duration counts in the stream's ticks only where
        // libavformat kept the stored timescale.
        const int64_t endTicks =
            stored != nullptr
                ? TrackEndTicks(stored->editDuration, header.timescale,
                                stored->timescale == timescale ? stored->duration : 0, timescale)
                : 0;
        const uint64_t lastUs = MediaTimeToMicros(
            LastDecodeTimeBefore(context.streams[i], extents[i], endTicks), timescale);
        info->AddTrackExtent(uint32_t(i + 1), SaturatedAdd(lastUs, timing.startDelayUs),
                             uint64_t(extents[i].count));
    }
    for (LibraryMovieParts::Track& track : tracks)
        track.timing.presentationDelayUs = presentationDelayUs;
}

// The media information of the streams of `context`, and each track's kind.
// A stream the general reader does not carry (it reads H.264 and AAC only).
LeftOutTrack LeftOutOf(const AVStream& stream, uint32_t trackNumber) {
    LeftOutTrack track;
    track.trackNumber = trackNumber;
    track.codec = avcodec_get_name(stream.codecpar->codec_id);
    switch (stream.codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            track.kind = "video";
            break;
        case AVMEDIA_TYPE_AUDIO:
            track.kind = "audio";
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            track.kind = "subtitles";
            break;
        default:
            track.kind = "data";
            break;
    }
    track.reason = track.kind == "subtitles"
                       ? "subtitle tracks are not streamed"
                       : "this file's layout is read by the general reader, which streams "
                         "H.264 and AAC only";
    return track;
}

void DescribeTracks(const AVFormatContext& context, const MovieHeader& header,
                    std::vector<LibraryMovieParts::Track>& tracks, MediaInfo* info) {
    uint64_t longestTrackMs = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        const TrackKind kind = Classify(stream);
        // The media header as stored; libavformat's values where the file
        // has none of its own (fragments, or a header that could not be read).
        const TrackHeader* stored = header.fragmented ? nullptr : header.FindTrack(stream.id);
        TrackTiming timing;
        timing.timeless = stored != nullptr && stored->timescale == 0;
        tracks.push_back({kind, stream.codecpar->codec_id, timing});
        uint64_t durationMs = 0;
        if (stored != nullptr)
            durationMs = TicksToMillis(ClampToSigned(stored->duration), stored->timescale);
        else if (stream.duration != AV_NOPTS_VALUE)
            durationMs = TicksToMillis(stream.duration, TimescaleOf(stream));
        if (kind == TrackKind::Other) {
            info->leftOut.push_back(LeftOutOf(stream, i + 1));
            continue;
        }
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
            info->audioTracks.push_back(track);
        } else {
            VideoTrackInfo track;
            track.trackId = uint32_t(stream.id);
            track.trackNumber = i + 1;
            track.durationMs = durationMs;
            info->videoTracks.push_back(track);
        }
    }
    // The movie header's duration, truncated to milliseconds; 0 when its
    // duration or timescale is 0. A fragmented file announces no duration
    // there (the fragments come later): its length is that of its longest track.
    info->durationMs = TicksToMillis(ClampToSigned(header.duration), header.timescale);
    if (info->durationMs == 0 && header.fragmented)
        info->durationMs = longestTrackMs;
}

}  // namespace

LibraryMovie::LibraryMovie() : parts(new LibraryMovieParts) {}

LibraryMovie::~LibraryMovie() = default;

std::shared_ptr<LibraryMovie> LibraryMovie::Open(std::unique_ptr<Platform::ReadOnlyFile> opened,
                                                 int32_t* result) {
    SilenceLibraryLog();
    const Platform::FileIdentity identity = opened->Identity();
    OpenFailure failure = OpenFailure::None;
    std::unique_ptr<MovieFile> file = MovieFile::Open(std::move(opened), kReadBufferSize, &failure);
    if (!file) {
        *result = failure == OpenFailure::NoResources ? -2 : -1;
        return nullptr;
    }
    const AVFormatContext* context = file->Context();
    std::shared_ptr<LibraryMovie> movie(new LibraryMovie);
    movie->identity = identity;
    movie->info.fileSize = file->Size() > 0 ? uint64_t(file->Size()) : 0;
    const MovieHeader header = file->ReadMovieHeader();
    DescribeTracks(*context, header, movie->parts->tracks, &movie->info);
    TimeTracks(*context, header, movie->parts->tracks, &movie->info);
    const bool samplesInsideFile = SamplesInsideFile(*context, file->Size());
    movie->parts->context = std::make_unique<SharedContext>(std::move(file), samplesInsideFile);
    return movie;
}

uint64_t LibraryMovie::IndexBytes() const {
    return info.sampleCount * kLibraryBytesPerSample;
}

std::unique_ptr<MovieReader> LibraryMovie::NewReader() {
    std::unique_ptr<LibraryReader> reader(new (std::nothrow) LibraryReader(*parts));
    if (reader)
        reader->Start();
    return reader;
}

}  // namespace Media
