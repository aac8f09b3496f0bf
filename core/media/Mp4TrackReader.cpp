// TrackReader: one selected MP4 track read from the demuxer's packet source,
// one sample ahead, with seeking by the track's index.
#include "core/media/Mp4TrackReader.h"

#include <algorithm>
#include <cstring>

#include "core/media/MediaTime.h"
#include "core/media/PayloadSizes.h"
#include "core/media/SampleConversion.h"

namespace Media {
namespace {

constexpr uint32_t kTagMp4a = MKTAG('m', 'p', '4', 'a');
constexpr uint32_t kTagAvc1 = MKTAG('a', 'v', 'c', '1');

// A sample's bytes left in its packet (start codes written over the length
// prefixes): the sample holds what held the packet's bytes.
class PacketData : public HeldBytes {
public:
    PacketData(uint8_t* bytes, uint32_t size) : HeldBytes(bytes, size) {}
    ~PacketData() override { av_buffer_unref(&buffer); }

    // Takes over the packet's reference to its own buffer: the packet is done with.
    void Take(AVPacket& packet) {
        buffer = packet.buf;
        packet.buf = nullptr;
    }

private:
    AVBufferRef* buffer = nullptr;
};

// Whether the packet's bytes may become a sample's in place: its own buffer,
// shared with nobody, with libavformat's padding behind the payload.
bool OwnsPaddedBuffer(const AVPacket& packet) {
    if (packet.buf == nullptr || packet.size <= 0 || !av_buffer_is_writable(packet.buf))
        return false;
    const uint8_t* begin = packet.buf->data;
    const uint8_t* end = begin + packet.buf->size;
    return packet.data >= begin && size_t(end - packet.data) >= size_t(packet.size) &&
           size_t(end - packet.data) - size_t(packet.size) >= AV_INPUT_BUFFER_PADDING_SIZE;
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

std::unique_ptr<TrackReader> TrackReader::Create(PacketSource& source, int streamIndex,
                                                 TrackKind kind, const TrackTiming& timing) {
    source.ContextLock().AssertHeld();
    std::unique_ptr<TrackReader> reader(new TrackReader);
    AVFormatContext* context = source.Context();
    if (streamIndex < 0 || unsigned(streamIndex) >= context->nb_streams)
        return nullptr;
    reader->source = &source;
    reader->streamIndex = streamIndex;
    reader->kind = kind;
    reader->stream = context->streams[streamIndex];
    if (Classify(*reader->stream) != kind || !reader->Configure())
        return nullptr;
    source.Select(streamIndex);
    reader->timescale = timing.timeless ? 0 : TimescaleOf(*reader->stream);
    if (avformat_index_get_entries_count(reader->stream) > 0)
        reader->firstDts = reader->EntryTime(0);
    reader->startDelayUs = timing.startDelayUs;
    // libavformat presents such a track's samples at their stored composition
    // times, but counts decode times from its first one moved back by the
    // shift: counted from that first decode time, presentation times come out
    // later by the shift. What the file-wide delay does not cover is taken off.
    const uint64_t shiftUs =
        timing.shiftsDts ? MediaTimeToMicros(-reader->firstDts, reader->timescale) : 0;
    if (shiftUs <= timing.presentationDelayUs)
        reader->ptsDelayUs = timing.presentationDelayUs - shiftUs;
    else
        reader->ptsAdvanceUs = shiftUs - timing.presentationDelayUs;
    return reader;
}

bool TrackReader::Configure() {
    const AVCodecParameters& codec = *stream->codecpar;
    if (codec.extradata == nullptr || codec.extradata_size <= 0)
        return false;
    if (kind == TrackKind::Mp4aAudio) {
        // The object type indication of the esds is not exposed by
        // libavformat: MPEG-2 AAC (0x66-0x68) and MPEG-4 audio (0x40) both arrive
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
    source->Recycle(std::move(pending));
    pending.reset();
    havePending = false;
}

// Takes the next packet of this track into `pending`; none left (end of file,
// a read error, or a packet that the file holds only in part) puts the track
// at its end.
void TrackReader::Fetch() {
    Drop();
    pending = source->Next(streamIndex);
    if (pending) {
        havePending = true;
        return;
    }
    endOfTrack = true;
}

void TrackReader::Prime() {
    if (!primed && !endOfTrack) {
        Fetch();
        primed = true;
    }
}

bool TrackReader::IsEnd() {
    source->ContextLock().AssertHeld();
    Prime();
    return endOfTrack || !havePending;
}

Sample* TrackReader::Read() {
    source->ContextLock().AssertHeld();
    if (IsEnd())
        return nullptr;
    std::unique_ptr<Sample> sample = MakeSample(*pending);
    if (!sample) {
        // A sample that cannot be delivered ends the track like a read error.
        Drop();
        endOfTrack = true;
        return nullptr;
    }
    if (kind == TrackKind::AvcVideo && nextIndex >= 0) {
        // What the length of a later reply of this window will need.
        const AVIndexEntry* entry = nextIndex < avformat_index_get_entries_count(stream)
                                        ? avformat_index_get_entry(stream, nextIndex)
                                        : nullptr;
        if (entry != nullptr && entry->pos == pending->pos && entry->size == pending->size &&
            ((entry->flags & AVINDEX_KEYFRAME) != 0) == sample->isSync)
            LearnSize(nextIndex, sample->data.GetSize());
    }
    Fetch();
    if (nextIndex >= 0)
        ++nextIndex;
    return sample.release();
}

std::unique_ptr<Sample> TrackReader::MakeSample(AVPacket& packet) const {
    const int64_t dts = packet.dts == AV_NOPTS_VALUE ? firstDts : packet.dts;
    const int64_t pts = packet.pts == AV_NOPTS_VALUE ? dts : packet.pts;
    std::unique_ptr<Sample> sample(new Sample);
    sample->dts = DtsMicros(dts);
    const uint64_t ptsUs = MediaTimeToMicros(SaturatedSub(pts, firstDts), timescale);
    sample->pts = SaturatedAdd(ptsUs > ptsAdvanceUs ? ptsUs - ptsAdvanceUs : 0,
                               SaturatedAdd(startDelayUs, ptsDelayUs));
    sample->isSync = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const uint32_t size = packet.size > 0 ? uint32_t(packet.size) : 0;
    if (kind == TrackKind::Mp4aAudio) {
        sample->type = Audio;
        return SetAdtsPayload(adts, packet.data, size, sample.get()) ? std::move(sample) : nullptr;
    }
    sample->type = Video;
    // Most access units keep their size: the start codes go over the length
    // prefixes and the sample shares the packet's bytes instead of a copy.
    if (OwnsPaddedBuffer(packet)) {
        // Made before the bytes change, so that a failure leaves the packet as read.
        std::unique_ptr<PacketData> unit(new PacketData(packet.data, size));
        if (WriteAnnexBInPlace(avc, packet.data, size, sample->isSync)) {
            unit->Take(packet);
            sample->data.Adopt(unit.release());
            return sample;
        }
    }
    if (!WriteAnnexB(avc, packet.data, size, sample->isSync, &sample->data))
        return nullptr;
    return sample;
}

uint64_t TrackReader::DtsMicros(int64_t dts) const {
    return SaturatedAdd(MediaTimeToMicros(SaturatedSub(dts, firstDts), timescale), startDelayUs);
}

bool TrackReader::PayloadSizeOf(const AVIndexEntry& entry, HeaderReads& reads,
                                uint32_t* size) const {
    if (entry.size < 0 || entry.pos < 0 || entry.pos > source->File().Size() - entry.size)
        return false;  // not in the file whole: libavformat marks it corrupt
    const uint32_t stored = uint32_t(entry.size);
    if (kind == TrackKind::Mp4aAudio)
        return AdtsPayloadSize(adts, stored, size);
    return AnnexBPayloadSize(avc, entry.pos, stored, (entry.flags & AVINDEX_KEYFRAME) != 0,
                             reads.reader, reads.units, size);
}

void TrackReader::ReadSpan(int index, uint64_t endUs, HeaderReads& reads) const {
    // The heads of the samples that lie close behind come in one read.
    const AVIndexEntry* first = avformat_index_get_entry(stream, index);
    const int64_t start = first->pos;
    if (start < 0 || first->size < 0 || reads.reader.HasHead(start, uint32_t(first->size)))
        return;  // not in the file (PayloadSizeOf refuses it), or at hand already
    const int count = avformat_index_get_entries_count(stream);
    const int64_t fileSize = source->File().Size();
    int64_t end = start;
    int covered = 0;
    for (int i = index; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry->pos < start || entry->size < 0 || DtsMicros(entry->timestamp) >= endUs)
            break;
        const int64_t headEnd =
            entry->pos + std::min<int64_t>(HeaderReader::kHeadBytes, entry->size);
        if (headEnd - start > HeaderReader::kSpanBytes || headEnd > fileSize)
            break;
        end = std::max(end, headEnd);
        ++covered;
    }
    if (covered >= 2)
        reads.reader.ReadSpan(start, end);
}

uint32_t TrackReader::KnownSize(int index) const {
    // An index that has changed since (entries added) is learnt anew.
    const std::vector<uint32_t>& knownSizes = source->KnownSizes(streamIndex);
    if (index < 0 || knownSizes.size() != size_t(avformat_index_get_entries_count(stream)))
        return 0;
    return size_t(index) < knownSizes.size() ? knownSizes[size_t(index)] : 0;
}

void TrackReader::LearnSize(int index, uint32_t size) {
    const int count = avformat_index_get_entries_count(stream);
    if (index < 0 || index >= count || size > 0xFFFFFFF0u)
        return;
    std::vector<uint32_t>& knownSizes = source->KnownSizes(streamIndex);
    if (knownSizes.size() != size_t(count))
        knownSizes.assign(size_t(count), 0);
    knownSizes[size_t(index)] = size + 1;
}

bool TrackReader::PeekPayloadSizes(uint64_t endUs, std::vector<uint32_t>* sizes) {
    source->ContextLock().AssertHeld();
    // Where each track ends in such a file depends on libavformat's reading
    // order, not on the index alone.
    if (!source->SamplesInsideFile())
        return false;
    if (IsEnd())
        return true;
    const int count = avformat_index_get_entries_count(stream);
    const AVIndexEntry* next =
        nextIndex >= 0 && nextIndex < count ? avformat_index_get_entry(stream, nextIndex) : nullptr;
    // The index must say where the pending sample lies, or the entries after
    // it cannot be trusted to be the samples that follow.
    if (next == nullptr || next->pos != pending->pos || next->timestamp != pending->dts)
        return false;
    HeaderReads reads(source->File().Raw());
    for (int i = nextIndex; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry->flags & AVINDEX_DISCARD_FRAME)
            return false;
        if (DtsMicros(entry->timestamp) >= endUs)
            return true;
        uint32_t size = KnownSize(i);
        if (size > 0) {
            sizes->push_back(size - 1);
            continue;
        }
        if (kind == TrackKind::AvcVideo)
            ReadSpan(i, endUs, reads);
        if (!PayloadSizeOf(*entry, reads, &size))
            return true;  // the track ends at this sample
        if (kind == TrackKind::AvcVideo)
            LearnSize(i, size);
        sizes->push_back(size);
    }
    return true;
}

int32_t TrackReader::Seek(uint64_t timeUs) {
    source->ContextLock().AssertHeld();
    const int count = avformat_index_get_entries_count(stream);
    // A time inside the start delay is the track's first sample.
    const uint64_t fromStart = timeUs > startDelayUs ? timeUs - startDelayUs : 0;
    const int64_t target = SaturatedAdd(firstDts, MicrosToMediaTime(fromStart, timescale));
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
        source->Position(streamIndex, count);  // nothing more to queue for it
        Drop();
        primed = true;
        endOfTrack = true;
        nextIndex = -1;
        return kDemuxEndOfData;
    }
    const AVIndexEntry* entry = avformat_index_get_entry(stream, low);
    if (entry->pos < 0 || entry->size < 0 || entry->pos > source->File().Size() - entry->size) {
        // The index knows a sample that the file does not hold whole.
        source->Position(streamIndex, count);
        Drop();
        primed = true;
        endOfTrack = true;
        nextIndex = -1;
        return kDemuxFailure;
    }
    // The source moves there when a track next reads.
    source->Position(streamIndex, low);
    Drop();
    primed = false;
    endOfTrack = false;
    nextIndex = low;
    return kDemuxOk;
}

}  // namespace Media
