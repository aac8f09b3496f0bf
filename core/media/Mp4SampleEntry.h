// SampleEntry: a track's sample description (trak/mdia/minf/stbl/stsd) read
// from its box, as far as telling what libavformat makes of the track needs:
// the type of its entry and the decoder configuration that its samples are
// converted with.
#pragma once

#include <cstdint>
#include <vector>

#include "core/media/Mp4Box.h"

namespace Media {

struct SampleEntry {
    uint32_t type = 0;  // the entry's four-character code: avc1, mp4a, hvc1 ...
    // avc1: the payload of its first avcC box. mp4a: the decoder-specific
    // information of its esds, as stored. Empty without one.
    std::vector<uint8_t> decoderConfig;
    uint8_t objectType = 0;  // mp4a: the esds's object type indication, 0 without an esds
    bool hasEsds = false;
    // The whole entry box as stored (size, type, fields and children).
    std::vector<uint8_t> box;
};

// Reads the payload of an stsd box: version and flags, entry count, entries.
// An avc1 entry is a visual sample entry (78 bytes of fields, then boxes), an
// mp4a entry a sound sample entry of version 0, 1 or 2 (the QuickTime sound
// descriptions, with 16 and 36 more bytes of fields), whose esds may lie in a
// wave box. Other entries are told by their type only: libavformat may still
// read a sound entry of another type as AAC, by its esds or by its type
// (MP4A, ms\0\xFF), which the caller must tell for itself.
//
// Returns false, with `entry` unspecified, when the box is damaged (a field,
// box or descriptor that does not fit where it lies), and for what libavformat
// reads otherwise than these rules or refuses (the file then does not open
// through it):
// - an entry count other than 1: libavformat takes a track's codec from one
//   entry and its decoder configuration from another;
// - an entry whose size field is 0 or 1 (to the end, 64 bits);
// - a visual entry whose depth and colour table id announce a palette;
// - a sound description of another version, or a version 2 one with a
//   negative channel count or a rate outside [0, 2^31);
// - an mp4a entry with more than one esds, an esds other than one
//   ES_Descriptor holding a DecoderConfigDescriptor, or a decoder
//   configuration that libavformat refuses or whose reading by libavformat is
//   not known here (see CarriesAac).
// The caller then leaves the file to libavformat.
bool ParseSampleDescriptions(const Box& stsd, SampleEntry* entry);

// Whether libavformat reads an mp4a entry that ParseSampleDescriptions
// accepted as AAC (codec_id AV_CODEC_ID_AAC). The mp4a type makes a track AAC
// unless the esds's object type indication names another codec (MPEG-1/2
// audio layer 3 for 0x69 and 0x6B, AC-3 for 0xA5 ...; MPEG-4 audio 0x40,
// MPEG-2 AAC 0x66-0x68 and unassigned values keep AAC), or its
// AudioSpecificConfig's object type, or the core object type of explicit
// HE-AAC, is 29 or 32-34 (read as MPEG-1/2 audio in MPEG-4).
bool CarriesAac(const SampleEntry& entry);

// Whether a sound entry holds an esds box among its children or in its wave
// box (libavformat then reads it as AAC whatever its type). False, with
// `holds` unspecified, when its fields or children do not read whole.
bool SoundEntryHoldsEsds(const SampleEntry& entry, bool* holds);

}  // namespace Media
