// The decoder configurations of the sound sample entries, read into the codec
// string, channel count and rate of the track. Each takes the configuration's
// box (its payload) and `facts` holding what the entry's own fields say; it
// sets codec, codecs and name, replaces channels and sampleRate where the
// configuration tells them, and returns false for a configuration shorter
// than its fields or naming no codec it knows.
#pragma once

#include "core/media/CodecString.h"
#include "core/media/Mp4Box.h"

namespace Media {

// esds (ISO/IEC 14496-1 descriptors): object type indication 0x40 (MPEG-4
// audio) gives "mp4a.40.<audio object type>" from the AudioSpecificConfig,
// the first object type it names (5 or 29 for HE-AAC signalled explicitly);
// 0x66-0x68 (MPEG-2 AAC) "mp4a.66" to "mp4a.68"; 0x69 and 0x6B (MPEG-2 and
// MPEG-1 audio, layer 3 here) as DescribeMp3.
bool DescribeEsds(const Box& esds, StreamFacts* facts);

// MP3: "mp4a.40.34", the MPEG-4 audio object type of layer 3, as Apple's HLS
// authoring rules name it and ffmpeg's HLS muxer writes it (RFC 6381 would
// also allow "mp4a.6B"); hls.js and Safari both read "mp4a.40.34" as MP3.
// The entry's channel count and rate stand: MPEG audio has no decoder
// configuration, each frame's header tells them. QuickTime writers fill the
// entry's fields; ISO writers (ffmpeg's mp4 muxer among them) may leave the
// template's 2 channels there.
void DescribeMp3(StreamFacts* facts);

// dac3 (ETSI TS 102 366, Annex F): "ac-3"; rate from fscod, channels from
// acmod and lfeon.
bool DescribeAc3Config(const Box& dac3, StreamFacts* facts);

// dec3 (ETSI TS 102 366, Annex F): "ec-3"; rate and channels from the first
// independent substream, with the channels its dependent substreams add.
bool DescribeEac3Config(const Box& dec3, StreamFacts* facts);

// dOps (Opus in ISOBMFF): "opus"; OutputChannelCount channels at 48 kHz,
// the rate every Opus decoder puts out.
bool DescribeOpusConfig(const Box& dOps, StreamFacts* facts);

// dfLa (FLAC in ISOBMFF): "fLaC"; rate and channels from its STREAMINFO.
bool DescribeFlacConfig(const Box& dfLa, StreamFacts* facts);

}  // namespace Media
