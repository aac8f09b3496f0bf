// The decoder configuration records of the video sample entries, read into
// the codec string of the track. Each takes the record's box (its payload),
// sets codec, codecs and name, and returns false for a record shorter than
// its fixed fields or of a version it does not know.
#pragma once

#include <cstdint>

#include "core/media/CodecString.h"
#include "core/media/Mp4Box.h"

namespace Media {

// avcC (ISO/IEC 14496-15): "<type>.PPCCLL", profile, constraint flags and
// level in hexadecimal; `entryType` is avc1 or avc3.
bool DescribeAvcConfig(uint32_t entryType, const Box& avcC, StreamFacts* facts);

// hvcC (ISO/IEC 14496-15, Annex E): "<type>.<space><profile>.<compatibility>
// .<tier><level>[.<constraint bytes>]"; `entryType` is hvc1 or hev1.
bool DescribeHevcConfig(uint32_t entryType, const Box& hvcC, StreamFacts* facts);

// av1C (AV1 Codec ISO Media File Format Binding): "av01.P.LLT.DD", the
// optional colour fields left out (they live in the sequence header).
bool DescribeAv1Config(const Box& av1C, StreamFacts* facts);

// vpcC (VP Codec ISO Media File Format Binding): "vp09.PP.LL.DD", the
// optional fields left out.
bool DescribeVp9Config(const Box& vpcC, StreamFacts* facts);

}  // namespace Media
