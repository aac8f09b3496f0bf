#include "core/media/QELMP4Demuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "core/media/AacConfig.h"
#include "core/media/AvcConfig.h"
#include "core/media/MediaTime.h"

namespace {

using namespace Media;

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

struct DictionaryFreer {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFreer>;

constexpr uint32_t kTagMp4a = MKTAG('m', 'p', '4', 'a');
constexpr uint32_t kTagAvc1 = MKTAG('a', 'v', 'c', '1');
// Attempts to land at or before a wanted sample before falling back to
// reading forward from the track's start.
constexpr int kSeekAttempts = 3;
// A time before any sample, with room for the library's own offsets.
constexpr int64_t kBeforeAnySample = INT64_MIN / 4;
// Read buffers: for the index, and for a track's samples. A track reader
// reads through the other tracks' data between its samples in large blocks:
// with samples interleaved every few tens of KB, that costs less than a system
// call per sample. Larger gaps are skipped with a seek.
constexpr int kIndexBufferSize = 32 * 1024;
constexpr int kTrackBufferSize = 256 * 1024;

enum class TrackKind {
    Other,      // left out of the media information, never selected
    Mp4aAudio,  // listed as AAC; readable only when it really carries AAC
    AvcVideo,   // H.264 in an avc1 sample entry
};

TrackKind Classify(const AVStream& stream) {
    const AVCodecParameters& codec = *stream.codecpar;
    if (codec.codec_type == AVMEDIA_TYPE_AUDIO &&
        (codec.codec_tag == kTagMp4a || codec.codec_id == AV_CODEC_ID_AAC))
        return TrackKind::Mp4aAudio;
    if (codec.codec_type == AVMEDIA_TYPE_VIDEO && codec.codec_id == AV_CODEC_ID_H264 &&
        codec.codec_tag == kTagAvc1)
        return TrackKind::AvcVideo;
    return TrackKind::Other;
}

// The media timescale (ticks per second) of a stream, or 0 when its time base
// is not a whole fraction of a second.
uint32_t TimescaleOf(const AVStream& stream) {
    const AVRational base = stream.time_base;
    if (base.num <= 0 || base.den <= 0 || base.den % base.num != 0)
        return 0;
    return uint32_t(base.den / base.num);
}

// a - b and a + b, clamped to the int64 range: times from a damaged file may
// be anything.
int64_t ClampedSub(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return result;
}

int64_t ClampedAdd(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return result;
}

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

// What the movie and media header boxes (moov/mvhd, trak/tkhd, trak/mdia/mdhd)
// say, read from the file directly: the library substitutes 1 for a timescale
// of 0 and keeps the movie duration only rounded to microseconds.
struct TrackHeader {
    uint32_t trackId = 0;
    uint32_t timescale = 0;  // media timescale
    uint64_t duration = 0;   // media duration, in timescale ticks
};

struct MovieHeader {
    bool found = false;
    uint32_t timescale = 0;
    uint64_t duration = 0;    // in timescale ticks
    bool fragmented = false;  // moov holds an mvex box: the samples follow in fragments
    std::vector<TrackHeader> tracks;

    const TrackHeader* FindTrack(uint32_t trackId) const {
        for (const TrackHeader& track : tracks) {
            if (track.trackId == trackId)
                return &track;
        }
        return nullptr;
    }
};

class BoxReader {
public:
    BoxReader(int fd, int64_t fileSize) : fd(fd), fileSize(fileSize) {}

    // Reads the header of the box at `offset` that must end by `limit`: its
    // type and the offsets of its payload and end. False at the end or on a
    // box that does not fit.
    bool Next(int64_t offset, int64_t limit, uint32_t* type, int64_t* payload, int64_t* end) {
        uint8_t header[16];
        if (offset < 0 || limit - offset < 8 || !ReadAt(offset, header, 8))
            return false;
        uint64_t size = Be32(header);
        *type = Be32(header + 4);
        *payload = offset + 8;
        if (size == 1) {  // 64-bit size follows
            if (limit - offset < 16 || !ReadAt(offset + 8, header + 8, 8))
                return false;
            size = uint64_t(Be32(header + 8)) << 32 | Be32(header + 12);
            *payload = offset + 16;
        } else if (size == 0) {  // to the end of the enclosing space
            size = uint64_t(limit - offset);
        }
        if (size < uint64_t(*payload - offset) || size > uint64_t(limit - offset))
            return false;
        *end = offset + int64_t(size);
        return true;
    }

    bool ReadAt(int64_t offset, uint8_t* bytes, size_t count) {
        if (offset < 0 || offset > fileSize || int64_t(count) > fileSize - offset)
            return false;
        size_t done = 0;
        while (done < count) {
            const ssize_t got = pread(fd, bytes + done, count - done, off_t(offset) + off_t(done));
            if (got > 0)
                done += size_t(got);
            else if (got == 0 || errno != EINTR)
                return false;
        }
        return true;
    }

    static uint32_t Be32(const uint8_t* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

private:
    int fd;
    int64_t fileSize;
};

constexpr uint32_t FourCc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint8_t(d);
}

// Fields of the full boxes mvhd, tkhd and mdhd: after version (1) and flags
// (3) come the creation and modification times, 32-bit in version 0 and
// 64-bit in version 1, then a 32-bit field (timescale, or tkhd's track ID) and
// the duration (32 or 64 bits).
struct TimedBoxFields {
    uint32_t field = 0;
    uint64_t duration = 0;
};

bool ReadTimedBox(BoxReader& boxes, int64_t payload, int64_t end, TimedBoxFields* fields) {
    uint8_t bytes[32];
    if (!boxes.ReadAt(payload, bytes, 1))
        return false;
    const bool wide = bytes[0] == 1;
    const size_t length = wide ? 32 : 20;
    if (end - payload < int64_t(length) || !boxes.ReadAt(payload, bytes, length))
        return false;
    if (wide) {
        fields->field = BoxReader::Be32(bytes + 20);
        fields->duration =
            uint64_t(BoxReader::Be32(bytes + 24)) << 32 | BoxReader::Be32(bytes + 28);
    } else {
        fields->field = BoxReader::Be32(bytes + 12);
        fields->duration = BoxReader::Be32(bytes + 16);
    }
    return true;
}

TrackHeader ReadTrackHeader(BoxReader& boxes, int64_t offset, int64_t trakEnd) {
    TrackHeader track;
    uint32_t type = 0;
    int64_t payload = 0, end = 0;
    TimedBoxFields fields;
    for (; boxes.Next(offset, trakEnd, &type, &payload, &end); offset = end) {
        if (type == FourCc('t', 'k', 'h', 'd') && ReadTimedBox(boxes, payload, end, &fields))
            track.trackId = fields.field;
        if (type != FourCc('m', 'd', 'i', 'a'))
            continue;
        int64_t child = payload, childPayload = 0, childEnd = 0;
        for (; boxes.Next(child, end, &type, &childPayload, &childEnd); child = childEnd) {
            if (type == FourCc('m', 'd', 'h', 'd') &&
                ReadTimedBox(boxes, childPayload, childEnd, &fields)) {
                track.timescale = fields.field;
                track.duration = fields.duration;
            }
        }
    }
    return track;
}

MovieHeader ReadMovieHeader(int fd, int64_t fileSize) {
    MovieHeader header;
    BoxReader boxes(fd, fileSize);
    uint32_t type = 0;
    int64_t payload = 0, end = 0;
    int64_t offset = 0;
    // The top-level boxes up to the moov, then the moov's children.
    while (boxes.Next(offset, fileSize, &type, &payload, &end) &&
           type != FourCc('m', 'o', 'o', 'v'))
        offset = end;
    if (type != FourCc('m', 'o', 'o', 'v'))
        return header;
    const int64_t moovEnd = end;
    for (offset = payload; boxes.Next(offset, moovEnd, &type, &payload, &end); offset = end) {
        if (type == FourCc('m', 'v', 'e', 'x'))
            header.fragmented = true;
        else if (type == FourCc('t', 'r', 'a', 'k'))
            header.tracks.push_back(ReadTrackHeader(boxes, payload, end));
        else if (type == FourCc('m', 'v', 'h', 'd') && !header.found) {
            TimedBoxFields fields;
            header.found = ReadTimedBox(boxes, payload, end, &fields);
            header.timescale = fields.field;
            header.duration = fields.duration;
        }
    }
    return header;
}

struct IoContextFreer {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFreer>;

// An MP4 file opened by the library over a file descriptor of our own, so that
// nothing but a local regular file is ever read (the path may come from a
// client: no URL, protocol, device or pipe). Reads use pread at a position
// kept here, so a seek costs no system call.
class MovieFile {
public:
    // Opens the file and reads its index (the moov box and, for a fragmented
    // file, the fragment headers). Null on any failure.
    static std::unique_ptr<MovieFile> Open(const std::string& path, int bufferSize);
    ~MovieFile() {
        context.reset();  // before the I/O context it reads through
        io.reset();
        if (fd >= 0)
            close(fd);
    }
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    AVFormatContext* Context() const { return context.get(); }
    int64_t Size() const { return size; }
    MovieHeader ReadMovieHeader() const { return ::ReadMovieHeader(fd, size); }

private:
    MovieFile() = default;
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;  // where the next Read starts
    IoContextPtr io;
    FormatContextPtr context;
};

std::unique_ptr<MovieFile> MovieFile::Open(const std::string& path, int bufferSize) {
    if (path.empty())
        return nullptr;
    std::unique_ptr<MovieFile> file(new MovieFile);
    // Non-blocking so that opening a FIFO cannot wait for a writer.
    file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (file->fd < 0 || fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    file->size = info.st_size;

    auto* buffer = static_cast<uint8_t*>(av_malloc(size_t(bufferSize)));
    if (buffer == nullptr)
        return nullptr;
    file->io.reset(avio_alloc_context(buffer, bufferSize, 0, file.get(), &MovieFile::Read, nullptr,
                                      &MovieFile::Seek));
    if (!file->io) {
        av_free(buffer);
        return nullptr;
    }

    const AVInputFormat* mp4 = av_find_input_format("mp4");
    AVFormatContext* context = avformat_alloc_context();
    if (mp4 == nullptr || context == nullptr) {
        avformat_free_context(context);
        return nullptr;
    }
    context->pb = file->io.get();
    // Our own I/O; no packet parsers and no guessed fields: samples come out as stored.
    context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    AVDictionary* options = nullptr;
    // Decode times as the sample tables store them.
    av_dict_set(&options, "ignore_editlist", "1", 0);
    // Chapter titles live in media data; opening reads the index only.
    av_dict_set(&options, "ignore_chapters", "1", 0);
    const int result = avformat_open_input(&context, nullptr, mp4, &options);
    DictionaryPtr unused(options);
    if (result < 0)
        return nullptr;  // avformat_open_input freed the context
    file->context.reset(context);
    return file;
}

// Reads at the file position kept here with pread, so that a seek costs no
// system call.
int MovieFile::Read(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<MovieFile*>(opaque);
    for (;;) {
        const ssize_t got = pread(file->fd, buffer, size_t(size), off_t(file->position));
        if (got > 0) {
            file->position += got;
            return int(got);
        }
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t MovieFile::Seek(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<MovieFile*>(opaque);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return file->size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = file->position;
            break;
        case SEEK_END:
            base = file->size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset > INT64_MAX - base || base + offset < 0)
        return AVERROR(EINVAL);
    file->position = base + offset;
    return file->position;
}

}  // namespace

struct QELMP4Demuxer::Movie {
    struct Track {
        TrackKind kind = TrackKind::Other;
        AVCodecID codecId = AV_CODEC_ID_NONE;
        bool timeless = false;  // media timescale 0: every time reads as 0
    };
    MediaInfo info;
    std::vector<Track> tracks;  // by stream index (track number - 1)
};

// One selected track with a file context of its own in which every other
// track is discarded, so reading never buffers another track's samples. Holds
// at most one packet ahead: that look-ahead answers IsEnd.
class QELMP4Demuxer::TrackReader {
public:
    // Null when the file no longer opens, the track changed or its decoder
    // configuration is missing or broken.
    static std::unique_ptr<TrackReader> Create(const std::string& path, int streamIndex,
                                               TrackKind kind, bool timeless);

    bool IsEnd();
    Sample* Read();
    int32_t Seek(uint64_t timeUs);

private:
    TrackReader() = default;

    bool Configure();
    void Prime();
    void Fetch();
    void Drop();
    int64_t EntryTime(int index) const;
    int32_t PositionAt(int64_t wanted);
    std::unique_ptr<Sample> MakeSample(const AVPacket& packet) const;

    std::unique_ptr<MovieFile> file;
    AVFormatContext* context = nullptr;  // owned by file
    AVStream* stream = nullptr;
    int streamIndex = 0;
    TrackKind kind = TrackKind::Other;
    uint32_t timescale = 0;
    int64_t firstDts = 0;  // decode time of the first index entry
    AdtsConfig adts;
    AvcConfig avc;
    PacketPtr pending;  // the next sample, when havePending
    bool havePending = false;
    bool primed = false;  // pending has been fetched for the current position
    bool endOfTrack = false;
};

std::unique_ptr<QELMP4Demuxer::TrackReader> QELMP4Demuxer::TrackReader::Create(
    const std::string& path, int streamIndex, TrackKind kind, bool timeless) {
    std::unique_ptr<TrackReader> reader(new TrackReader);
    reader->file = MovieFile::Open(path, kTrackBufferSize);
    reader->pending.reset(av_packet_alloc());
    if (!reader->file || !reader->pending)
        return nullptr;
    reader->context = reader->file->Context();
    if (streamIndex < 0 || unsigned(streamIndex) >= reader->context->nb_streams)
        return nullptr;
    reader->streamIndex = streamIndex;
    reader->kind = kind;
    reader->stream = reader->context->streams[streamIndex];
    if (Classify(*reader->stream) != kind || !reader->Configure())
        return nullptr;
    for (unsigned i = 0; i < reader->context->nb_streams; ++i)
        reader->context->streams[i]->discard =
            int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    reader->timescale = timeless ? 0 : TimescaleOf(*reader->stream);
    if (avformat_index_get_entries_count(reader->stream) > 0)
        reader->firstDts = reader->EntryTime(0);
    return reader;
}

bool QELMP4Demuxer::TrackReader::Configure() {
    const AVCodecParameters& codec = *stream->codecpar;
    if (codec.extradata == nullptr || codec.extradata_size <= 0)
        return false;
    if (kind == TrackKind::Mp4aAudio) {
        // The object type indication of the esds is not exposed by the
        // library: MPEG-2 AAC (0x66-0x68) and MPEG-4 audio (0x40) both arrive
        // as AAC with their AudioSpecificConfig, so both get ID 0 (MPEG-4).
        return codec.codec_id == AV_CODEC_ID_AAC &&
               ParseAudioSpecificConfig(codec.extradata, size_t(codec.extradata_size), &adts);
    }
    return ParseAvcDecoderConfig(codec.extradata, size_t(codec.extradata_size), &avc);
}

int64_t QELMP4Demuxer::TrackReader::EntryTime(int index) const {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, index);
    return entry ? entry->timestamp : 0;
}

void QELMP4Demuxer::TrackReader::Drop() {
    av_packet_unref(pending.get());
    havePending = false;
}

// Reads the next packet of this track into `pending`; none left (end of file
// or a read error) puts the track at its end. So does a packet that the file
// holds only in part (a truncated file): it is never handed out.
void QELMP4Demuxer::TrackReader::Fetch() {
    Drop();
    while (av_read_frame(context, pending.get()) >= 0) {
        if (pending->flags & AV_PKT_FLAG_CORRUPT)
            break;
        if (pending->stream_index == streamIndex) {
            havePending = true;
            return;
        }
        av_packet_unref(pending.get());
    }
    Drop();
    endOfTrack = true;
}

void QELMP4Demuxer::TrackReader::Prime() {
    if (!primed && !endOfTrack) {
        Fetch();
        primed = true;
    }
}

bool QELMP4Demuxer::TrackReader::IsEnd() {
    Prime();
    return endOfTrack || !havePending;
}

Sample* QELMP4Demuxer::TrackReader::Read() {
    if (IsEnd())
        return nullptr;
    std::unique_ptr<Sample> sample = MakeSample(*pending);
    if (!sample) {
        // A sample that cannot be delivered ends the track like a read error.
        Drop();
        endOfTrack = true;
        return nullptr;
    }
    Fetch();
    return sample.release();
}

std::unique_ptr<Sample> QELMP4Demuxer::TrackReader::MakeSample(const AVPacket& packet) const {
    const int64_t dts = packet.dts == AV_NOPTS_VALUE ? firstDts : packet.dts;
    const int64_t pts = packet.pts == AV_NOPTS_VALUE ? dts : packet.pts;
    std::unique_ptr<Sample> sample(new Sample);
    sample->dts = MediaTimeToMicros(ClampedSub(dts, firstDts), timescale);
    sample->pts = MediaTimeToMicros(ClampedSub(pts, firstDts), timescale);
    sample->isSync = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const uint32_t size = packet.size > 0 ? uint32_t(packet.size) : 0;
    if (kind == TrackKind::Mp4aAudio) {
        sample->type = Audio;
        uint8_t header[kAdtsHeaderSize];
        if (!WriteAdtsHeader(adts, size, header) ||
            !sample->data.Allocate(uint32_t(kAdtsHeaderSize + size)))
            return nullptr;
        std::memcpy(sample->data.GetData(), header, kAdtsHeaderSize);
        if (size > 0)
            std::memcpy(sample->data.GetData() + kAdtsHeaderSize, packet.data, size);
        return sample;
    }
    sample->type = Video;
    if (!WriteAnnexB(avc, packet.data, size, &sample->data))
        return nullptr;
    return sample;
}

int32_t QELMP4Demuxer::TrackReader::Seek(uint64_t timeUs) {
    const int count = avformat_index_get_entries_count(stream);
    const int64_t target = ClampedAdd(firstDts, MicrosToMediaTime(timeUs, timescale));
    // The index lists the samples in decode order: find the first at or after
    // the target, whether or not it is a key frame.
    int low = 0, high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (EntryTime(middle) < target)
            low = middle + 1;
        else
            high = middle;
    }
    if (low >= count) {
        Drop();
        primed = true;
        endOfTrack = true;
        return kDemuxEndOfData;
    }
    return PositionAt(EntryTime(low));
}

// Leaves `pending` holding the first sample whose decode time is `wanted`.
// The library is asked for the last sample at or before that time; it may
// land a little early (then the samples before are read and dropped) or, if
// it interprets the time differently, late (then it is asked again earlier).
int32_t QELMP4Demuxer::TrackReader::PositionAt(int64_t wanted) {
    int64_t ask = wanted;
    bool landed = false;
    for (int attempt = 0; attempt <= kSeekAttempts && !landed; ++attempt) {
        if (attempt == kSeekAttempts)
            ask = kBeforeAnySample;  // the track's start
        Drop();
        if (av_seek_frame(context, streamIndex, ask, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0) {
            primed = false;  // read on from wherever the library stands
            return kDemuxFailure;
        }
        endOfTrack = false;
        primed = true;
        Fetch();
        if (!havePending)
            return kDemuxFailure;
        if (pending->dts <= wanted)
            landed = true;
        else
            ask = std::max(kBeforeAnySample, ClampedSub(ask, ClampedSub(pending->dts, wanted)));
    }
    while (havePending && pending->dts < wanted)
        Fetch();
    return havePending ? kDemuxOk : kDemuxFailure;
}

QELMP4Demuxer::QELMP4Demuxer() {
    SilenceLibraryLog();
}

QELMP4Demuxer::~QELMP4Demuxer() = default;

void QELMP4Demuxer::SetPath(std::string newPath) {
    path = std::move(newPath);
}

int32_t QELMP4Demuxer::Open() {
    tracks.clear();
    movie.reset();
    const std::unique_ptr<MovieFile> file = MovieFile::Open(path, kIndexBufferSize);
    if (!file)
        return kDemuxFailure;
    const AVFormatContext* context = file->Context();

    std::unique_ptr<Movie> opened(new Movie);
    MediaInfo& info = opened->info;
    info.path = path;
    info.location = path;
    info.fileSize = file->Size() > 0 ? uint64_t(file->Size()) : 0;
    const MovieHeader header = file->ReadMovieHeader();
    uint64_t longestTrackMs = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        const TrackKind kind = Classify(stream);
        // The media header as stored; the library's values where the file has
        // none of its own (fragments, or a header that could not be read).
        const TrackHeader* stored = header.fragmented ? nullptr : header.FindTrack(stream.id);
        const bool timelessTrack = stored != nullptr && stored->timescale == 0;
        opened->tracks.push_back({kind, stream.codecpar->codec_id, timelessTrack});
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
    movie = std::move(opened);
    return kDemuxOk;
}

MediaInfo QELMP4Demuxer::GetMediaInfo() {
    if (movie)
        return movie->info;
    MediaInfo info;
    info.path = path;
    info.location = path;
    return info;
}

QELMP4Demuxer::TrackReader* QELMP4Demuxer::FindTrack(uint32_t trackNumber) {
    const auto found = tracks.find(trackNumber);
    return found == tracks.end() ? nullptr : found->second.get();
}

int32_t QELMP4Demuxer::SelectTrack(uint32_t trackNumber) {
    if (!movie || trackNumber == 0 || trackNumber > movie->tracks.size())
        return kDemuxFailure;
    if (FindTrack(trackNumber) != nullptr)
        return kDemuxOk;
    const Movie::Track& track = movie->tracks[trackNumber - 1];
    if (track.kind == TrackKind::Other)
        return kDemuxOk;  // left out, not selected
    if (track.kind == TrackKind::Mp4aAudio && track.codecId != AV_CODEC_ID_AAC)
        return kDemuxFailure;  // an mp4a entry carrying MP3 or another codec
    std::unique_ptr<TrackReader> reader =
        TrackReader::Create(path, int(trackNumber - 1), track.kind, track.timeless);
    if (!reader)
        return kDemuxFailure;
    tracks.emplace(trackNumber, std::move(reader));
    return kDemuxOk;
}

int32_t QELMP4Demuxer::Seek(uint32_t trackNumber, uint64_t timeUs) {
    TrackReader* track = FindTrack(trackNumber);
    return track ? track->Seek(timeUs) : kDemuxFailure;
}

int32_t QELMP4Demuxer::SeekAll(uint64_t timeUs) {
    for (auto& entry : tracks) {
        if (entry.second->Seek(timeUs) != kDemuxOk)
            return kDemuxFailure;  // later tracks keep their positions
    }
    return kDemuxOk;
}

bool QELMP4Demuxer::ReservedQuery() {
    return false;
}

bool QELMP4Demuxer::IsEndOfTrack(uint32_t trackNumber) {
    TrackReader* track = FindTrack(trackNumber);
    return track == nullptr || track->IsEnd();
}

Sample* QELMP4Demuxer::ReadSample(uint32_t trackNumber) {
    TrackReader* track = FindTrack(trackNumber);
    return track ? track->Read() : nullptr;
}
