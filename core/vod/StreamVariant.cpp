/*
 * Picks the segment container from the codecs of the selected tracks, and writes a playlist that
 * names one media playlist with its bit rates, codecs, picture size and frame rate. The rates come
 * from the per-second byte counts of the tracks, summed across tracks into windows and raised by
 * the chosen container's overhead, so the format has to be chosen before the playlist is built.
 * Tracks without a format add neither bytes nor attributes.
 */
#include "core/vod/StreamVariant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Codec = Media::StreamFacts::Codec;

// Must match the length segments are cut to, or the peak is taken over the wrong spans.
constexpr int64_t kWindowSeconds = 10;
// What the container adds to the samples' bytes: TS packet headers (4 in
// 188), PES headers and filler packets; a fragment's moof.
constexpr double kTsOverhead = 1.06;
constexpr double kFmp4Overhead = 1.01;

// An MP4 box starts with a 32-bit size and then its four-character type, hence bytes 4 to 7. An
// entry too short for both gives an empty string, which matches no type.
std::string EntryType(const Media::TrackFormat& format) {
    const std::vector<uint8_t>& entry = format.sampleEntry;
    return entry.size() >= 8 ? std::string(entry.begin() + 4, entry.begin() + 8) : std::string();
}

// Clears `*plain` but never sets it, so the caller starts it at true and one flag gathers the
// answer over several tracks.
bool CarriedInTs(const SelectedTrack& track, bool* plain) {
    if (!track.format) {
        return true;  // H.264 or AAC through the general reader
    }
    switch (track.format->facts.codec) {
        case Codec::H264:
            // TS carries H.264 converted from avc1 entries; avc3 goes as stored.
            return EntryType(*track.format) == "avc1";
        case Codec::Aac:
            return true;
        case Codec::Mp3:
        case Codec::Ac3:
        case Codec::Eac3:
            *plain = false;
            return track.audio;
        default:
            return false;
    }
}

// The bytes of the selected tracks' samples in each segment window.
std::vector<uint64_t> WindowBytes(const std::vector<SelectedTrack>& tracks) {
    std::vector<uint64_t> windows;
    for (const SelectedTrack& track : tracks) {
        if (!track.format) {
            continue;
        }
        const std::vector<uint32_t>& seconds = track.format->bytesPerSecond;
        // Rounds up so that a last, partial window counts: 25 seconds give (25 + 9) / 10 = 3
        // windows. The resize below keeps the longest track's count, whatever the order of the
        // tracks.
        const size_t count = (seconds.size() + kWindowSeconds - 1) / kWindowSeconds;
        windows.resize(std::max(windows.size(), count), 0);
        for (size_t i = 0; i < seconds.size(); ++i) {
            windows[i / kWindowSeconds] += seconds[i];
        }
    }
    return windows;
}

std::string CodecsOf(const std::vector<SelectedTrack>& tracks) {
    std::string codecs;
    // Video first, as players expect.
    for (bool audio : {false, true}) {
        for (const SelectedTrack& track : tracks) {
            if (track.audio != audio || !track.format || track.format->facts.codecs.empty()) {
                continue;
            }
            codecs += (codecs.empty() ? "" : ",") + track.format->facts.codecs;
        }
    }
    return codecs;
}

// The pointer is borrowed from the track list and is good only as long as that list holds the
// format.
const Media::TrackFormat* VideoOf(const std::vector<SelectedTrack>& tracks) {
    for (const SelectedTrack& track : tracks) {
        if (!track.audio && track.format) {
            return track.format.get();
        }
    }
    return nullptr;
}

}  // namespace

// One track that TS cannot carry decides for all of them, so the loop ends there. H.264 from an
// avc1 entry with AC-3 gives Ts; an empty list gives PlainTs.
SegmentFormat ChooseSegmentFormat(const std::vector<SelectedTrack>& tracks) {
    bool plain = true;
    for (const SelectedTrack& track : tracks) {
        if (!CarriedInTs(track, &plain)) {
            return SegmentFormat::Fmp4;
        }
    }
    return plain ? SegmentFormat::PlainTs : SegmentFormat::Ts;
}

std::string BuildVariantPlaylist(const std::vector<SelectedTrack>& tracks, SegmentFormat format,
                                 int64_t durationSeconds, const std::string& mediaPlaylist) {
    const double overhead = format == SegmentFormat::Fmp4 ? kFmp4Overhead : kTsOverhead;
    const std::vector<uint64_t> windows = WindowBytes(tracks);
    uint64_t peak = 0;
    uint64_t total = 0;
    for (uint64_t bytes : windows) {
        peak = std::max(peak, bytes);
        total += bytes;
    }
    // As Fmp4, 1,250,000 bytes in 10 seconds give 1,250,000 * 8 * 1.01 / 10 = 1,010,000. Durations
    // under a second count as one, which also keeps a zero from being divided by.
    const auto bitsPerSecond = [overhead](double bytes, double seconds) {
        return uint64_t(std::ceil(bytes * 8 * overhead / std::max(seconds, 1.0)));
    };
    // At least 1, so neither rate is written as 0 when no bytes were counted. Before overhead,
    // windows of 1,000,000 and 500,000 bytes in 12 seconds average 1,000,000 bits per second,
    // while the peak over ten seconds is 800,000; the average is then used for both.
    const uint64_t average =
        std::max<uint64_t>(bitsPerSecond(double(total), double(durationSeconds)), 1);
    // A short last window can make the average exceed every whole window's rate.
    const uint64_t busiest = std::max(bitsPerSecond(double(peak), kWindowSeconds), average);
    std::string line = "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(busiest);
    line += ",AVERAGE-BANDWIDTH=" + std::to_string(average);
    const std::string codecs = CodecsOf(tracks);
    if (!codecs.empty()) {
        line += ",CODECS=\"" + codecs + "\"";
    }
    if (const Media::TrackFormat* video = VideoOf(tracks)) {
        if (video->facts.width > 0 && video->facts.height > 0) {
            line += ",RESOLUTION=" + std::to_string(video->facts.width) + "x" +
                    std::to_string(video->facts.height);
        }
        if (video->frameRate > 0) {
            char rate[32];
            std::snprintf(rate, sizeof rate, "%.3f", video->frameRate);
            line += std::string(",FRAME-RATE=") + rate;
        }
    }
    std::string text = "#EXTM3U\n";
    text += line + "\n" + mediaPlaylist + "\n";
    return text;
}
