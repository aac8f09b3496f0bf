// TrackReader: one selected MP4 track read through a file context of its own,
// one sample ahead, with seeking by the track's index.
#include "core/media/Mp4TrackReader.h"

#include <algorithm>
#include <cstring>

#include "core/media/MediaTime.h"

namespace Media {
namespace {

constexpr uint32_t kTagMp4a = MKTAG('m', 'p', '4', 'a');
constexpr uint32_t kTagAvc1 = MKTAG('a', 'v', 'c', '1');
// Attempts to land at or before a wanted sample before falling back to
// reading forward from the track's start.
constexpr int kSeekAttempts = 3;
// A time before any sample, with room for the library's own offsets.
constexpr int64_t kBeforeAnySample = INT64_MIN / 4;
// Read buffer for a track's samples. A track reader reads through the other
// tracks' data between its samples in large blocks: with samples interleaved
// every few tens of KB, that costs less than a system call per sample. Larger
// gaps are skipped with a seek.
constexpr int kTrackBufferSize = 256 * 1024;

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

}  // namespace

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

uint32_t TimescaleOf(const AVStream& stream) {
    const AVRational base = stream.time_base;
    if (base.num <= 0 || base.den <= 0 || base.den % base.num != 0)
        return 0;
    return uint32_t(base.den / base.num);
}

std::unique_ptr<TrackReader> TrackReader::Create(const std::string& path, int streamIndex,
                                                 TrackKind kind, bool timeless,
                                                 OpenFailure* failure) {
    OpenFailure ignored = OpenFailure::None;
    OpenFailure& why = failure != nullptr ? *failure : ignored;
    std::unique_ptr<TrackReader> reader(new TrackReader);
    reader->file = MovieFile::Open(path, kTrackBufferSize, &why);
    if (!reader->file)
        return nullptr;
    reader->pending.reset(av_packet_alloc());
    if (!reader->pending) {
        why = OpenFailure::NoResources;
        return nullptr;
    }
    why = OpenFailure::NotAMovie;  // for the checks below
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
    why = OpenFailure::None;
    return reader;
}

bool TrackReader::Configure() {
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

int64_t TrackReader::EntryTime(int index) const {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, index);
    return entry ? entry->timestamp : 0;
}

void TrackReader::Drop() {
    av_packet_unref(pending.get());
    havePending = false;
}

// Reads the next packet of this track into `pending`; none left (end of file
// or a read error) puts the track at its end. So does a packet that the file
// holds only in part (a truncated file): it is never handed out.
void TrackReader::Fetch() {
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

void TrackReader::Prime() {
    if (!primed && !endOfTrack) {
        Fetch();
        primed = true;
    }
}

bool TrackReader::IsEnd() {
    Prime();
    return endOfTrack || !havePending;
}

Sample* TrackReader::Read() {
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
    if (nextIndex >= 0)
        ++nextIndex;
    return sample.release();
}

std::unique_ptr<Sample> TrackReader::MakeSample(const AVPacket& packet) const {
    const int64_t dts = packet.dts == AV_NOPTS_VALUE ? firstDts : packet.dts;
    const int64_t pts = packet.pts == AV_NOPTS_VALUE ? dts : packet.pts;
    std::unique_ptr<Sample> sample(new Sample);
    sample->dts = DtsMicros(dts);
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

uint64_t TrackReader::DtsMicros(int64_t dts) const {
    return MediaTimeToMicros(ClampedSub(dts, firstDts), timescale);
}

bool TrackReader::PayloadSizeOf(const AVIndexEntry& entry, uint32_t* size) const {
    if (entry.size < 0 || entry.pos < 0 || entry.pos > file->Size() - entry.size)
        return false;  // not in the file whole: the library marks it corrupt
    const uint32_t stored = uint32_t(entry.size);
    if (kind == TrackKind::Mp4aAudio) {
        uint8_t header[kAdtsHeaderSize];
        if (!WriteAdtsHeader(adts, stored, header))
            return false;
        *size = uint32_t(kAdtsHeaderSize + stored);
        return true;
    }
    // The NAL units' length prefixes and types, read from the file one by one.
    std::vector<NalUnitHeader> units;
    const uint32_t prefix = avc.nalLengthSize;
    uint8_t head[5];
    uint32_t offset = 0;
    while (offset < stored) {
        const uint32_t want = std::min<uint32_t>(prefix + 1, stored - offset);
        if (want < prefix || !file->ReadAt(entry.pos + offset, head, want))
            return false;
        uint32_t length = 0;
        for (uint32_t i = 0; i < prefix; ++i)
            length = (length << 8) | head[i];
        if (length > stored - offset - prefix)
            return false;  // runs past the sample: WriteAnnexB refuses it
        units.push_back({length, uint8_t(length > 0 ? head[prefix] & 0x1F : 0)});
        offset += prefix + length;
    }
    const uint64_t total = AnnexBSize(avc, units);
    if (total > 0xFFFFFFF0u)
        return false;
    *size = uint32_t(total);
    return true;
}

bool TrackReader::PeekPayloadSizes(uint64_t endUs, std::vector<uint32_t>* sizes) {
    if (IsEnd())
        return true;
    const int count = avformat_index_get_entries_count(stream);
    const AVIndexEntry* next =
        nextIndex >= 0 && nextIndex < count ? avformat_index_get_entry(stream, nextIndex) : nullptr;
    // The index must say where the pending sample lies, or the entries after
    // it cannot be trusted to be the samples that follow.
    if (next == nullptr || next->pos != pending->pos || next->timestamp != pending->dts)
        return false;
    for (int i = nextIndex; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry->flags & AVINDEX_DISCARD_FRAME)
            return false;
        if (DtsMicros(entry->timestamp) >= endUs)
            return true;
        uint32_t size = 0;
        if (!PayloadSizeOf(*entry, &size))
            return true;  // the track ends at this sample
        sizes->push_back(size);
    }
    return true;
}

int32_t TrackReader::Seek(uint64_t timeUs) {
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
        nextIndex = -1;
        return kDemuxEndOfData;
    }
    const int32_t result = PositionAt(EntryTime(low));
    nextIndex = result == kDemuxOk ? low : -1;
    return result;
}

// Leaves `pending` holding the first sample whose decode time is `wanted`.
// The library is asked for the last sample at or before that time; it may
// land a little early (then the samples before are read and dropped) or, if
// it interprets the time differently, late (then it is asked again earlier).
int32_t TrackReader::PositionAt(int64_t wanted) {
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

}  // namespace Media
