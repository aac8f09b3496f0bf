#include "core/media/TrackFormat.h"

#include <algorithm>

#include "core/media/MediaTime.h"
#include "core/media/Mp4Box.h"

namespace Media {
namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;

std::string FourCcText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

}  // namespace

std::shared_ptr<TrackFormat> MakeTrackFormat(const std::vector<uint8_t>& entryBox, uint32_t trackId,
                                             uint32_t timescale, uint16_t language, bool audio) {
    auto format = std::make_shared<TrackFormat>();
    format->trackId = trackId;
    format->timescale = timescale;
    format->language = language;
    format->audio = audio;
    format->sampleEntry = entryBox;
    if (!DescribeSampleEntry(entryBox.data(), entryBox.size(), &format->facts))
        format->facts = StreamFacts();
    return format;
}

void MeasureTrack(const SampleIndex& index, uint64_t startDelayUs, TrackFormat* format) {
    const uint32_t count = index.Count();
    if (count == 0 || format->timescale == 0)
        return;
    const int64_t span = index.LastDecodeTime() + index.Duration(count - 1);
    if (!format->audio && span > 0)
        format->frameRate = double(count) * format->timescale / double(span);
    const uint64_t lastUs =
        SaturatedAdd(MediaTimeToMicros(index.LastDecodeTime(), format->timescale), startDelayUs);
    format->bytesPerSecond.assign(size_t(lastUs / kMicrosPerSecond) + 1, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at =
            SaturatedAdd(MediaTimeToMicros(index.DecodeTime(i), format->timescale), startDelayUs);
        uint32_t& bytes = format->bytesPerSecond[size_t(at / kMicrosPerSecond)];
        bytes = uint32_t(std::min<uint64_t>(uint64_t(bytes) + index.Size(i), UINT32_MAX));
    }
}

LeftOutTrack DescribeLeftOut(uint32_t trackNumber, uint32_t handler, uint32_t entryType) {
    LeftOutTrack track;
    track.trackNumber = trackNumber;
    track.codec = entryType != 0 ? FourCcText(entryType) : "none";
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
