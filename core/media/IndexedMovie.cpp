#include "core/media/IndexedMovie.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "core/media/IndexedReader.h"
#include "core/media/MediaTime.h"
#include "core/media/Mp4IndexCheck.h"
#include "core/media/Mp4Language.h"
#include "core/media/Mp4MovieBoxes.h"
#include "core/media/Mp4SampleEntry.h"
#include "core/media/TrackFormat.h"

namespace Media {
namespace {

// The moov is read whole into memory, up to the bound on header boxes that
// libavformat is held to as well (a 26-hour film at 60 frames per second).
constexpr size_t kMaxMovieBoxBytes = size_t(kMaxIndexBytes);

// The sample count and the last decode time of a track that is not read (a
// kind left out): what its tables claim, for the media information.
void TableExtent(const SampleTableBoxes& tables, uint64_t* count, int64_t* lastDecodeTime) {
    *count = 0;
    *lastDecodeTime = 0;
    const Box& sizes = tables.stsz.payload != nullptr ? tables.stsz : tables.stz2;
    if (sizes.payload == nullptr || tables.stts.payload == nullptr ||
        tables.stsc.payload == nullptr ||
        (tables.stco.payload == nullptr && tables.co64.payload == nullptr))
        return;  // samples that cannot be found are no samples
    ByteReader sizeReader = sizes.Reader();
    sizeReader.Skip(8);
    const uint32_t samples = sizeReader.U32();
    if (!sizeReader.Ok())
        return;
    ByteReader times = tables.stts.Reader();
    times.Skip(4);
    uint32_t entries = times.U32();
    uint64_t before = samples > 0 ? samples - 1 : 0;  // samples before the last
    int64_t time = 0;
    uint32_t delta = 0;
    for (; entries > 0 && before > 0 && times.Ok(); --entries) {
        const uint32_t runCount = times.U32();
        delta = times.U32();
        if (!times.Ok())
            break;
        const uint64_t run = std::min<uint64_t>(runCount, before);
        time = SaturatedAdd(time, ClampToSigned(run * delta));
        before -= run;
    }
    // Past the table's end the last delta goes on.
    time = SaturatedAdd(time, ClampToSigned(before * delta));
    *count = samples;
    *lastDecodeTime = time;
}

// Sample entries carried as stored, by handler.
// avc3: H.264 whose parameter sets may travel in the stream, as live
// recorders write it; carried as stored, in fragmented MP4.
constexpr uint32_t kStoredVideoEntries[] = {FourCc("hvc1"), FourCc("hev1"), FourCc("av01"),
                                            FourCc("vp09"), FourCc("avc3")};
constexpr uint32_t kStoredAudioEntries[] = {FourCc("ac-3"), FourCc("ec-3"), FourCc("Opus"),
                                            FourCc("fLaC"), FourCc(".mp3")};
// Sound entries of codecs that are not carried, and that libavformat does not
// read as AAC either when they hold no esds: PCM and the telephone codecs.
constexpr uint32_t kOtherSoundEntries[] = {
    FourCc("lpcm"), FourCc("sowt"), FourCc("twos"), FourCc("in24"), FourCc("in32"), FourCc("fl32"),
    FourCc("fl64"), FourCc("ipcm"), FourCc("fpcm"), FourCc("alaw"), FourCc("ulaw"), FourCc("raw ")};
// The esds object types of MPEG-1/2 audio (MP3 in an mp4a entry).
constexpr uint8_t kMpegAudioObjectTypes[] = {0x69, 0x6B};

template <typename T, size_t N>
bool OneOf(const T (&values)[N], T value) {
    return std::find(values, values + N, value) != values + N;
}

// The kind of a track from its first sample description and its handler; false
// when the combination is one whose reading we do not know well enough:
// libavformat reads any sound entry that holds an esds as AAC whatever its
// type (and a few types without one), so a sound entry is ours only as mp4a
// or as a type named above without an esds; avc1 entries outside a video
// track and protected entries are left to it too.
bool KindOf(const SampleEntry& entry, uint32_t handler, TrackKind* kind) {
    *kind = TrackKind::Other;
    if (entry.type == FourCc("mp4a")) {
        *kind = TrackKind::Mp4aAudio;
        return handler == FourCc("soun");
    }
    if (entry.type == FourCc("avc1")) {
        *kind = TrackKind::AvcVideo;
        return handler == FourCc("vide");
    }
    if (entry.type == FourCc("encv") || entry.type == FourCc("enca"))
        return false;  // protected: the real type is inside
    if (handler == FourCc("vide") && OneOf(kStoredVideoEntries, entry.type))
        *kind = TrackKind::StoredVideo;
    if (handler != FourCc("soun"))
        return true;
    const bool stored = OneOf(kStoredAudioEntries, entry.type);
    bool holdsEsds = true;
    if (!(stored || OneOf(kOtherSoundEntries, entry.type)) ||
        !SoundEntryHoldsEsds(entry, &holdsEsds) || holdsEsds)
        return false;
    if (stored)
        *kind = TrackKind::StoredAudio;
    return true;
}

// SelectTrack's answer for a track of a kind that is read: 0 when its
// decoder configuration describes what it carries, else -1.
int32_t Configure(const SampleEntry& entry, IndexedTrack* track) {
    if (track->kind == TrackKind::StoredVideo || track->kind == TrackKind::StoredAudio)
        return 0;
    // MP3 in an mp4a entry: its frames carry their own headers.
    if (track->kind == TrackKind::Mp4aAudio && entry.hasEsds &&
        OneOf(kMpegAudioObjectTypes, entry.objectType)) {
        track->kind = TrackKind::StoredAudio;
        return 0;
    }
    const std::vector<uint8_t>& config = entry.decoderConfig;
    if (config.empty())
        return -1;
    if (track->kind == TrackKind::Mp4aAudio)
        return CarriesAac(entry) &&
                       ParseAudioSpecificConfig(config.data(), config.size(), &track->adts)
                   ? 0
                   : -1;
    return ParseAvcDecoderConfig(config.data(), config.size(), &track->avc) ? 0 : -1;
}

// The decode time of the last sample that starts before `endTicks`: samples
// at or after a track's end are padding (an AAC encoder's last frame) that
// no player presents. The last sample's when the end is unknown (0) or comes
// before every sample (a damaged header).
int64_t LastDecodeTimeBefore(const SampleIndex& index, int64_t endTicks) {
    const uint32_t after = endTicks > 0 ? index.FirstAtOrAfter(endTicks) : index.Count();
    return after > 0 && after < index.Count() ? index.DecodeTime(after - 1)
                                              : index.LastDecodeTime();
}

}  // namespace

uint64_t IndexedTrack::DtsMicros(uint32_t sample) const {
    return SaturatedAdd(MediaTimeToMicros(index->DecodeTime(sample), timescale), startDelayUs);
}

uint64_t IndexedTrack::PtsMicros(uint32_t sample) const {
    const int64_t pts = SaturatedAdd(index->DecodeTime(sample), index->PresentationOffset(sample));
    const uint64_t ptsUs = MediaTimeToMicros(pts, timescale);
    return SaturatedAdd(ptsUs > ptsAdvanceUs ? ptsUs - ptsAdvanceUs : 0,
                        SaturatedAdd(startDelayUs, ptsDelayUs));
}

// A known size is kept as its difference from the stored one: 0 for none yet,
// the difference itself when negative (empty NAL units dropped), one more than
// it otherwise (parameter sets put in front, start codes longer than length
// prefixes). A difference beyond what 16 bits hold is not kept.
bool IndexedTrack::KnownSize(uint32_t sample, uint32_t* size) const {
    if (!knownSizes)
        return false;
    const int16_t code = knownSizes[sample].load(std::memory_order_relaxed);
    if (code == 0)
        return false;
    *size = uint32_t(int64_t(index->Size(sample)) + (code > 0 ? code - 1 : code));
    return true;
}

void IndexedTrack::LearnSize(uint32_t sample, uint32_t size) const {
    if (!knownSizes)
        return;
    const int64_t difference = int64_t(size) - int64_t(index->Size(sample));
    if (difference < INT16_MIN || difference >= INT16_MAX)
        return;
    const int16_t code = int16_t(difference < 0 ? difference : difference + 1);
    knownSizes[sample].store(code, std::memory_order_relaxed);
}

uint32_t IndexedTrack::SeekTarget(uint64_t timeUs) const {
    // A time inside the start delay is the track's first sample.
    const uint64_t fromStart = timeUs > startDelayUs ? timeUs - startDelayUs : 0;
    return index->FirstAtOrAfter(MicrosToMediaTime(fromStart, timescale));
}

std::unique_ptr<IndexedMovie> IndexedMovie::Build(std::unique_ptr<Platform::ReadOnlyFile>& file,
                                                  Outcome* outcome, std::string* why) {
    *outcome = Outcome::Declined;
    MovieBoxes boxes;
    MovieBoxError error = MovieBoxError::None;
    if (!ReadMovieBoxes(*file, kMaxMovieBoxBytes, &boxes, &error)) {
        if (error == MovieBoxError::TooLarge) {
            // libavformat would not take it either (see Mp4IndexCheck).
            *outcome = Outcome::TooLarge;
            *why = "its moov box holds more than the " + std::to_string(kMaxMovieBoxBytes >> 20) +
                   " MiB an index may be read from";
        } else {
            *why = "no moov box read whole";
        }
        return nullptr;
    }
    if (boxes.fragmented || !boxes.plain) {
        *why = boxes.fragmented ? "fragmented" : "a moov box out of the ordinary";
        return nullptr;
    }
    std::unique_ptr<IndexedMovie> movie(new (std::nothrow) IndexedMovie);
    if (!movie) {
        *outcome = Outcome::NoResources;
        return nullptr;
    }
    movie->identity = file->Identity();
    movie->info.fileSize = file->Size() > 0 ? uint64_t(file->Size()) : 0;
    try {
        if (!movie->Describe(boxes, why))
            return nullptr;
    } catch (const std::bad_alloc&) {
        *outcome = Outcome::NoResources;
        return nullptr;
    }
    movie->TimeTracks(boxes);
    if (movie->indexBytes > kIndexBudgetBytes) {
        *outcome = Outcome::TooLarge;
        *why = "its index needs " + std::to_string(movie->indexBytes >> 20) +
               " MiB, more than the " + std::to_string(kIndexBudgetBytes >> 20) +
               " MiB that all open files may hold";
        return nullptr;
    }
    movie->file = std::move(file);
    *outcome = Outcome::Built;
    return movie;
}

bool IndexedMovie::Describe(const MovieBoxes& boxes, std::string* why) {
    info.durationMs = TicksToMillis(ClampToSigned(boxes.duration), boxes.timescale);
    const int64_t fileSize = info.fileSize;
    tracks.resize(boxes.tracks.size());
    for (size_t i = 0; i < boxes.tracks.size(); ++i) {
        const TrackBoxes& stored = boxes.tracks[i];
        IndexedTrack& track = tracks[i];
        const uint32_t number = uint32_t(i + 1);
        if (!stored.plain) {
            *why = "track " + std::to_string(number) + " out of the ordinary";
            return false;
        }
        SampleEntry entry;
        if (stored.descriptions.payload == nullptr ||
            !ParseSampleDescriptions(stored.descriptions, &entry) ||
            !KindOf(entry, stored.handler, &track.kind)) {
            *why = "track " + std::to_string(number) + ": a sample description out of the ordinary";
            return false;
        }
        track.timescale = stored.timescale;
        const uint64_t durationMs = TicksToMillis(ClampToSigned(stored.duration), stored.timescale);
        if (track.kind == TrackKind::Other) {
            info.leftOut.push_back(DescribeLeftOut(number, stored.handler, entry.type));
            continue;
        }
        track.selectResult = Configure(entry, &track);
        if (track.selectResult == 0) {
            track.format = MakeTrackFormat(entry.box, stored.trackId, stored.timescale,
                                           stored.language, IsAudioKind(track.kind));
        } else {
            LeftOutTrack left = DescribeLeftOut(number, stored.handler, entry.type);
            left.reason = "its decoder configuration cannot be read";
            info.leftOut.push_back(left);
        }
        track.index = SampleIndex::Build(stored.tables, fileSize,
                                         uint64_t(std::max<int64_t>(fileSize, 0)), why);
        if (!track.index) {
            *why = "track " + std::to_string(number) + ": " + *why;
            return false;
        }
        indexBytes += track.index->MemoryBytes();
        if (track.kind == TrackKind::AvcVideo && track.index->Count() > 0) {
            // Zeroed pages from the system: a long film's sizes cost memory
            // only where some reader has learnt them.
            static_assert(std::is_trivially_default_constructible<std::atomic<int16_t>>::value &&
                              sizeof(std::atomic<int16_t>) == sizeof(int16_t),
                          "atomic sizes laid out as plain ones");
            track.knownSizes.reset(static_cast<std::atomic<int16_t>*>(
                std::calloc(track.index->Count(), sizeof(std::atomic<int16_t>))));
            if (!track.knownSizes)
                throw std::bad_alloc();
            indexBytes += uint64_t(track.index->Count()) * sizeof(std::atomic<int16_t>);
        }
        if (IsAudioKind(track.kind)) {
            AudioTrackInfo audio;
            audio.trackId = stored.trackId;
            audio.trackNumber = number;
            audio.durationMs = durationMs;
            audio.format = track.format;
            if (track.format && !track.format->facts.name.empty())
                audio.codec = track.format->facts.name;
            const std::string language = Mp4LanguageName(stored.language);
            if (!language.empty())
                audio.language = language;
            info.audioTracks.push_back(audio);
        } else {
            VideoTrackInfo video;
            video.trackId = stored.trackId;
            video.trackNumber = number;
            video.durationMs = durationMs;
            video.format = track.format;
            if (track.format && !track.format->facts.name.empty())
                video.codec = track.format->facts.name;
            info.videoTracks.push_back(video);
        }
    }
    return true;
}

// Each track's start delay and presentation shift, and what the sample tables
// hold (their sample count, and the latest decode time of a sample that
// starts before the track's end) into the info.
void IndexedMovie::TimeTracks(const MovieBoxes& boxes) {
    std::vector<uint64_t> counts(tracks.size());
    std::vector<int64_t> spans(tracks.size());
    uint64_t longestSpanUs = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const IndexedTrack& track = tracks[i];
        if (track.index) {
            counts[i] = track.index->Count();
            spans[i] = track.index->LastDecodeTime();
        } else {
            TableExtent(boxes.tracks[i].tables, &counts[i], &spans[i]);
        }
        longestSpanUs = std::max(longestSpanUs, MediaTimeToMicros(spans[i], track.timescale));
    }
    uint64_t presentationDelayUs = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        IndexedTrack& track = tracks[i];
        // A leading empty edit delays the track, unless it would start the
        // track after every track's samples have ended: a damaged edit.
        const uint64_t emptyEdit = boxes.tracks[i].emptyEdit;
        if (emptyEdit > 0) {
            const uint64_t delayUs = MediaTimeToMicros(ClampToSigned(emptyEdit), boxes.timescale);
            if (delayUs < longestSpanUs)
                track.startDelayUs = delayUs;
        }
        if (counts[i] == 0)
            continue;
        if (track.index && track.index->DtsShift() > 0)
            presentationDelayUs = std::max(
                presentationDelayUs, MediaTimeToMicros(track.index->DtsShift(), track.timescale));
        const TrackBoxes& stored = boxes.tracks[i];
        const int64_t endTicks =
            TrackEndTicks(stored.editDuration, boxes.timescale, stored.duration, track.timescale);
        const int64_t last = track.index ? LastDecodeTimeBefore(*track.index, endTicks) : spans[i];
        const uint64_t lastUs = MediaTimeToMicros(last, track.timescale);
        info.AddTrackExtent(uint32_t(i + 1), SaturatedAdd(lastUs, track.startDelayUs), counts[i]);
    }
    // Presentation times are delayed so that no sample of the file is
    // presented before it is decoded; a track whose own shift is less is
    // delayed by the rest.
    for (IndexedTrack& track : tracks) {
        if (!track.index)
            continue;
        const uint64_t shiftUs = MediaTimeToMicros(track.index->DtsShift(), track.timescale);
        if (shiftUs <= presentationDelayUs)
            track.ptsDelayUs = presentationDelayUs - shiftUs;
        else
            track.ptsAdvanceUs = shiftUs - presentationDelayUs;
        track.startDelayTicks = MicrosToMediaTime(track.startDelayUs, track.timescale);
        track.ptsShiftTicks = MicrosToMediaTime(track.ptsDelayUs, track.timescale) -
                              MicrosToMediaTime(track.ptsAdvanceUs, track.timescale);
        if (track.format)
            MeasureTrack(*track.index, track.startDelayUs, track.format.get());
    }
}

const IndexedTrack* IndexedMovie::Track(uint32_t trackNumber) const {
    if (trackNumber == 0 || trackNumber > tracks.size())
        return nullptr;
    return &tracks[trackNumber - 1];
}

std::unique_ptr<MovieReader> IndexedMovie::NewReader() {
    return std::unique_ptr<MovieReader>(new (std::nothrow) IndexedReader(*this));
}

}  // namespace Media
