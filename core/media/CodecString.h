// What a player must know of a track before its first segment: the codec as
// an RFC 6381 string (the HLS CODECS attribute), the picture size or the
// channel count and rate, read from the track's MP4 sample entry alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Media {

struct StreamFacts {
    enum class Codec { Unknown, H264, Hevc, Av1, Vp9, Aac, Mp3, Ac3, Eac3, Opus, Flac };

    Codec codec = Codec::Unknown;
    // The RFC 6381 string: "avc1.64001f", "hvc1.2.4.L123.B0", "av01.0.08M.08",
    // "vp09.00.31.08", "mp4a.40.2", "mp4a.40.34" (MP3), "ac-3", "ec-3", "opus", "fLaC".
    std::string codecs;
    // A short name for messages: "h264", "hevc", "av1", "vp9", "aac", "mp3",
    // "ac3", "eac3", "opus", "flac".
    std::string name;
    // Visual entries: the picture size the entry announces.
    uint16_t width = 0;
    uint16_t height = 0;
    // Sound entries: what the decoder puts out. Taken from the decoder
    // configuration where it has one (AudioSpecificConfig, dac3, dec3, dOps,
    // dfLa's STREAMINFO), the entry's own fields being placeholders there.
    uint16_t channels = 0;
    uint32_t sampleRate = 0;

    bool IsVideo() const;
};

// Describes one whole sample entry box as an stsd holds it (size, type, the
// entry's fields, its child boxes). Entry types read: avc1, avc3 (avcC),
// hvc1, hev1 (hvcC), av01 (av1C), vp09 (vpcC), mp4a (esds, also inside a
// QuickTime wave box; MPEG-4 audio and MPEG-1/2 layer 3), .mp3, ac-3 (dac3),
// ec-3 (dec3), Opus (dOps), fLaC (dfLa). Sound entries may be of version 0,
// 1 or 2 (QuickTime's longer sound descriptions).
//
// Returns false, with `facts` unspecified, for another entry type, for a
// damaged box (a size field beyond the bytes given or below its header, a
// child box that runs past the entry, a configuration box missing or shorter
// than its fields) and for a configuration that names no codec of the list
// (for example an mp4a of MPEG-4 ALS, an avcC of another version).
bool DescribeSampleEntry(const uint8_t* entry, size_t size, StreamFacts* facts);

// The HLS CODECS attribute value of the tracks a variant carries: their
// strings joined by commas, video tracks first, each string once, tracks
// without a string left out.
std::string CodecsAttribute(const std::vector<StreamFacts>& tracks);

}  // namespace Media
