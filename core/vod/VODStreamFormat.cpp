// VODSession and its segment format: chosen from the selected tracks when the
// file opens, with what it needs made then (the multivariant playlist, the
// initialization segment), and the playlist answers of each format.

#include <algorithm>
#include <cstdio>

#include "core/fmp4/InitSegmentWriter.h"
#include "core/fmp4/IsoSampleEntry.h"
#include "core/media/TrackFormat.h"
#include "core/vod/MediaResponse.h"
#include "core/vod/VODSession.h"

namespace {
// Turns the selected track numbers into the carried tracks, picks one segment format for them all
// and, for fragmented MP4, builds the initialization segment. DescribeStreamLocked fills this
// state, and ServePlaylist later reads it to decide which playlist a request gets. The methods
// ending in Locked take no lock themselves, while the getters and ServePlaylist hold readLock
// around the shared state.
constexpr char kMediaPlaylistName[] = "media.m3u8";

Fmp4::TrackDescription DescriptionOf(const Media::TrackFormat& format) {
    Fmp4::TrackDescription track;
    track.trackId = format.trackId;
    track.handler = format.audio ? Fmp4::Handler::Audio : Fmp4::Handler::Video;
    track.timescale = format.timescale;
    track.sampleEntry =
        Fmp4::IsoSampleEntry(format.sampleEntry, format.facts.channels, format.facts.sampleRate);
    track.width = format.facts.width;
    track.height = format.facts.height;
    track.language = format.language;
    return track;
}
}  // namespace

// A path without a slash comes back whole, and one that ends in a slash gives an empty name:
// "/a/media.m3u8" gives "media.m3u8", "/a/" gives "".
std::string VODSession::LastPathComponent(const std::string& requestPath) {
    const size_t slash = requestPath.rfind('/');
    return slash == std::string::npos ? requestPath : requestPath.substr(slash + 1);
}

// Starts from a cleared state, so a repeated call does not append to the tracks of the previous
// one. A number found in neither list is still carried, but without a format.
void VODSession::DescribeStreamLocked() {
    ForgetStreamLocked();
    for (uint32_t number : selectedTracks) {
        SelectedTrack track;
        track.trackNumber = number;
        for (const AudioTrackInfo& audio : mediaInfo.audioTracks) {
            if (audio.trackNumber == number) {
                track.audio = true;
                track.format = audio.format;
            }
        }
        for (const VideoTrackInfo& video : mediaInfo.videoTracks) {
            if (video.trackNumber == number) {
                track.format = video.format;
            }
        }
        carried.push_back(track);
    }
    segmentFormat = ChooseSegmentFormat(carried);
    if (segmentFormat != SegmentFormat::Fmp4) {
        return;
    }
    std::vector<Fmp4::TrackDescription> tracks;
    for (const SelectedTrack& track : FragmentTracksLocked()) {
        tracks.push_back(DescriptionOf(*track.format));
    }
    // Without an initialization segment (a sample entry that is not one
    // whole box) no fragment can be played: the playlist stays, the segments
    // answer not found.
    if (!demuxer->ReadStored() || !Fmp4::WriteInitSegment(tracks, &initSegment)) {
        std::printf("QelMediaServer: %s cannot be cut into fragmented MP4.\n", path.c_str());
        // Drops whatever a failed write left behind, so a partial segment is not kept.
        // segmentFormat stays Fmp4.
        initSegment.clear();
    }
}

void VODSession::ForgetStreamLocked() {
    carried.clear();
    segmentFormat = SegmentFormat::PlainTs;
    variantPlaylist.clear();
    initSegment.clear();
}

// Tracks without a format are dropped here, which is what lets DescribeStreamLocked dereference
// each format unchecked.
std::vector<SelectedTrack> VODSession::FragmentTracksLocked() const {
    std::vector<SelectedTrack> tracks;
    for (const SelectedTrack& track : carried) {
        if (track.format) {
            tracks.push_back(track);
        }
    }
    // Makes the order independent of that in carried: tracks 3, 1 come out as 1, 3.
    std::sort(tracks.begin(), tracks.end(), [](const SelectedTrack& a, const SelectedTrack& b) {
        return a.trackNumber < b.trackNumber;
    });
    return tracks;
}

// Without a file identity the validator is a default one. Only "init" gets the segment cache
// policy; other names get the playlist policy.
CacheValidator VODSession::NamedValidatorLocked(const std::string& what) const {
    if (!hasIdentity) {
        return CacheValidator();
    }
    return NamedValidator(identity, what,
                          what == "init" ? kSegmentCacheControl : kPlaylistCacheControl);
}

std::vector<LeftOutTrack> VODSession::GetLeftOut() const {
    Platform::MutexLock guard(readLock);
    return mediaInfo.leftOut;
}

SegmentFormat VODSession::GetSegmentFormat() const {
    Platform::MutexLock guard(readLock);
    return segmentFormat;
}

void VODSession::ServePlaylist(Network::IHttpRequest& request) {
    const bool media = LastPathComponent(request.GetPath()) == kMediaPlaylistName;
    DataBuffer text;
    CacheValidator validator;
    {
        // Text and validator are taken under one lock so that they describe the same state; the
        // answer is sent after its release, so a slow client does not hold up other users of
        // readLock.
        Platform::MutexLock guard(readLock);
        // With plain TS the requested name does not matter and the media playlist is the answer.
        // Otherwise only media.m3u8 gets it, and other names get the variant playlist that points
        // there.
        if (playlist && segmentFormat != SegmentFormat::PlainTs && !media) {
            const std::string variant = BuildVariantPlaylist(
                carried, segmentFormat, playlist->GetDuration(), kMediaPlaylistName);
            text.Assign(variant.data(), uint32_t(variant.size()));
            validator = NamedValidatorLocked("variant");
        } else if (playlist) {
            text = playlist->Build();
            validator = segmentFormat == SegmentFormat::PlainTs ? PlaylistValidatorLocked()
                                                                : NamedValidatorLocked("media");
        }
    }
    if (AnswerNotModified(validator, request)) {
        return;
    }
    SendMediaResponse(text.GetData(), text.GetSize(), request);
    AddValidator(validator, request);
}
