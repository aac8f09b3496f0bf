/*
 * Describes a carried track in two steps, and words the report on one that is left out.
 * MakeTrackFormat keeps the header values and draws the codec facts from the sample entry, renamed
 * from hev1 where that is possible. MeasureTrack then walks the sample index for the video frame
 * rate and the bytes of each second; it depends on the timescale and audio flag set in the first
 * step, so it must come second. DescribeLeftOut needs neither and works from two four-character
 * codes.
 */
#include "core/media/TrackFormat.h"

#include <algorithm>

#include "core/media/MediaTime.h"
#include "core/media/Mp4Box.h"

namespace Media {
namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;

// Highest byte first: 0x61766331 gives "avc1". Bytes outside printable ASCII become '?', and the
// two bounds catch those from 0x80 up whether char is signed or not.
std::string FourCcText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

// The visual sample entry's fields after its 8-byte header, before its boxes.
constexpr size_t kVisualEntryFields = 78;
// hvcC: the fixed fields before numOfArrays.
constexpr size_t kHvccFixedFields = 22;
constexpr uint8_t kVpsType = 32, kSpsType = 33, kPpsType = 34;

// An hev1 entry whose hvcC holds a VPS, an SPS and a PPS, as an hvc1 entry
// (Apple's players take HEVC only so): the type renamed and each array marked
// complete. Other entries, and an hev1 without all three, stay as they are.
std::vector<uint8_t> AsHvc1(const std::vector<uint8_t>& entry) {
    // The size is tested first, so the type at bytes 4 to 7 is read only from an entry of at least
    // 8 + 78 = 86 bytes.
    if (entry.size() < 8 + kVisualEntryFields ||
        ByteReader::BigEndian32(entry.data() + 4) != FourCc("hev1"))
        return entry;
    // Edits go to a copy, so the early return below can still hand back the entry untouched.
    std::vector<uint8_t> renamed = entry;
    const size_t childrenAt = 8 + kVisualEntryFields;
    BoxIterator children(renamed.data() + childrenAt, renamed.size() - childrenAt);
    Box child;
    while (children.Next(&child)) {
        if (child.type != FourCc("hvcC"))
            continue;
        ByteReader reader = child.Reader();
        reader.Skip(kHvccFixedFields);
        const uint8_t arrays = reader.U8();
        bool vps = false, sps = false, pps = false;
        std::vector<size_t> arrayHeads;
        for (uint8_t i = 0; i < arrays && reader.Ok(); ++i) {
            arrayHeads.push_back(reader.Position());
            // The low six bits are the NAL unit type; the top bit is the completeness flag set
            // further down.
            const uint8_t type = reader.U8() & 0x3F;
            const uint16_t count = reader.U16();
            // Each unit is a 16-bit length and that many bytes. Testing Ok in both loops ends the
            // walk once the box runs out, whatever counts it claims.
            for (uint16_t n = 0; n < count && reader.Ok(); ++n)
                reader.Skip(reader.U16());
            // An array with a count of 0 supplies no parameter set, so it does not count as
            // present.
            vps = vps || (type == kVpsType && count > 0);
            sps = sps || (type == kSpsType && count > 0);
            pps = pps || (type == kPpsType && count > 0);
        }
        if (!reader.Ok() || !vps || !sps || !pps)
            return entry;
        // The noted positions count from the hvcC payload and need its offset within the entry.
        // Setting the top bit leaves the type alone: 0x21 (an SPS, 33) becomes 0xA1.
        const size_t payloadAt = size_t(child.payload - renamed.data());
        for (size_t head : arrayHeads)
            renamed[payloadAt + head] |= 0x80;  // array_completeness
        const uint8_t hvc1[] = {'h', 'v', 'c', '1'};
        // The new type has the same length, so no box size needs changing.
        std::copy(hvc1, hvc1 + 4, renamed.begin() + 4);
        return renamed;
    }
    return entry;
}

}  // namespace

std::shared_ptr<TrackFormat> MakeTrackFormat(const std::vector<uint8_t>& entryBox, uint32_t trackId,
                                             uint32_t timescale, uint16_t language, bool audio) {
    auto format = std::make_shared<TrackFormat>();
    format->trackId = trackId;
    format->timescale = timescale;
    format->language = language;
    format->audio = audio;
    format->sampleEntry = AsHvc1(entryBox);
    // Reads the entry after renaming, so the facts agree with the entry that is kept. If it cannot
    // be described, the facts return to their defaults and the format is still handed out.
    if (!DescribeSampleEntry(format->sampleEntry.data(), format->sampleEntry.size(),
                             &format->facts))
        format->facts = StreamFacts();
    return format;
}

void MeasureTrack(const SampleIndex& index, uint64_t startDelayUs, TrackFormat* format) {
    const uint32_t count = index.Count();
    // Guards count - 1 against wrapping and the time conversions against a zero timescale; the
    // measures then keep their defaults.
    if (count == 0 || format->timescale == 0)
        return;
    // The span runs to the end of the last sample. With 250 samples of 1000 ticks at timescale
    // 25000 it is 250000, and 250 * 25000 / 250000 gives 25 frames per second.
    const int64_t span = index.LastDecodeTime() + index.Duration(count - 1);
    if (!format->audio && span > 0)
        format->frameRate = double(count) * format->timescale / double(span);
    const uint64_t lastUs =
        SaturatedAdd(MediaTimeToMicros(index.LastDecodeTime(), format->timescale), startDelayUs);
    // One slot per second up to the last sample's: a last decode time of 9.6 s gives 9 + 1 = 10
    // slots. The indexing below relies on no sample decoding later than the last one.
    format->bytesPerSecond.assign(size_t(lastUs / kMicrosPerSecond) + 1, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at =
            SaturatedAdd(MediaTimeToMicros(index.DecodeTime(i), format->timescale), startDelayUs);
        uint32_t& bytes = format->bytesPerSecond[size_t(at / kMicrosPerSecond)];
        // Added in 64 bits and capped, so an oversized second stays at the maximum instead of
        // wrapping to a small number.
        bytes = uint32_t(std::min<uint64_t>(uint64_t(bytes) + index.Size(i), UINT32_MAX));
    }
}

LeftOutTrack DescribeLeftOut(uint32_t trackNumber, uint32_t handler, uint32_t entryType) {
    LeftOutTrack track;
    track.trackNumber = trackNumber;
    track.codec = entryType != 0 ? FourCcText(entryType) : "none";
    // Only the handler picks kind and reason; the entry type affects just the codec text.
    switch (handler) {
        case FourCc("vide"):
            track.kind = "video";
            track.reason = "no segment format here carries this video codec";
            break;
        case FourCc("soun"):
            track.kind = "audio";
            track.reason = "no segment format here carries this audio codec";
            break;
        case FourCc("text"):
        case FourCc("sbtl"):
        case FourCc("subt"):
            track.kind = "subtitles";
            track.reason = "subtitle tracks are not streamed";
            break;
        default:
            track.kind = "data";
            track.reason = "not a picture or sound track";
            break;
    }
    return track;
}

}  // namespace Media
