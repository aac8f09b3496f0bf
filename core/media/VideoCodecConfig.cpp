/*
 * Turns the configuration boxes of H.264, HEVC, AV1 and VP9 into stream facts: the codec, a short
 * name and the CODECS string. Each function reads its fields in box order and asks the reader
 * once, after the last of them, whether all were there. Only then does it build the string and
 * store it through SetCodec, so a box that is cut short or refused returns false and leaves the
 * facts as they were.
 */
#include "core/media/VideoCodecConfig.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace Media {
namespace {

using Codec = StreamFacts::Codec;

std::string TypeText(uint32_t type) {
    // The closing 0 ends the string, so a type with a zero byte inside gives a shorter text.
    const char text[] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    return text;
}

template <typename... Values>
std::string Format(const char* format, Values... values) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, format, values...);
    // snprintf returns the length the full text needs, which can exceed what was written, so it is
    // capped at the 63 characters the buffer holds. A negative result, an error, gives an empty
    // string.
    return std::string(text, length > 0 ? std::min(size_t(length), sizeof text - 1) : 0);
}

void SetCodec(Codec codec, const char* name, std::string codecs, StreamFacts* facts) {
    facts->codec = codec;
    facts->name = name;
    facts->codecs = std::move(codecs);
}

// general_profile_compatibility_flags are stored flag 0 first (as the most
// significant bit); the string writes flag 31 first.
uint32_t ReverseBits(uint32_t value) {
    uint32_t reversed = 0;
    // Each round moves the lowest bit of value into the result: 0x60000000 becomes 0x6. All 32
    // rounds are needed even once value is 0, or the result would lack its final shifts.
    for (int i = 0; i < 32; ++i, value >>= 1)
        reversed = reversed << 1 | (value & 1);
    return reversed;
}

}  // namespace

bool DescribeAvcConfig(uint32_t entryType, const Box& avcC, StreamFacts* facts) {
    // configurationVersion, AVCProfileIndication, profile_compatibility,
    // AVCLevelIndication
    ByteReader reader = avcC.Reader();
    const uint8_t version = reader.U8();
    const uint8_t profile = reader.U8();
    const uint8_t constraints = reader.U8();
    const uint8_t level = reader.U8();
    if (!reader.Ok() || version != 1)
        return false;
    // Two hex digits per byte, zeros kept: an avc1 entry with bytes 0x64, 0x00 and 0x1F gives
    // "avc1.64001f".
    SetCodec(Codec::H264, "h264",
             TypeText(entryType) +
                 Format(".%02x%02x%02x", unsigned(profile), unsigned(constraints), unsigned(level)),
             facts);
    return true;
}

bool DescribeHevcConfig(uint32_t entryType, const Box& hvcC, StreamFacts* facts) {
    // configurationVersion (8), general_profile_space (2), general_tier_flag
    // (1), general_profile_idc (5), general_profile_compatibility_flags (32),
    // general_constraint_indicator_flags (48), general_level_idc (8)
    ByteReader reader = hvcC.Reader();
    reader.Skip(1);
    const uint8_t profileByte = reader.U8();
    const uint32_t compatibility = reader.U32();
    // The pointer is not followed until Ok has confirmed that the six bytes exist.
    const uint8_t* constraints = reader.Bytes(6);
    const uint8_t level = reader.U8();
    if (!reader.Ok())
        return false;
    static const char* const kProfileSpaces[] = {"", "A", "B", "C"};
    // Profile space 0 adds no letter. For hvc1 with profile byte 0x01, compatibility 0x60000000
    // and level 93 this gives "hvc1.1.6.L93".
    std::string codecs = TypeText(entryType) + "." + kProfileSpaces[profileByte >> 6] +
                         Format("%u.%X.%c%u", profileByte & 0x1Fu, ReverseBits(compatibility),
                                (profileByte & 0x20) ? 'H' : 'L', unsigned(level));
    // One byte each, trailing zero bytes left out.
    size_t kept = 6;
    // Only zeros at the end go; one in between keeps its place. 90 00 20 00 00 00 becomes
    // ".90.0.20", and six zero bytes add nothing.
    while (kept > 0 && constraints[kept - 1] == 0)
        --kept;
    for (size_t i = 0; i < kept; ++i)
        codecs += Format(".%X", unsigned(constraints[i]));
    SetCodec(Codec::Hevc, "hevc", std::move(codecs), facts);
    return true;
}

bool DescribeAv1Config(const Box& av1C, StreamFacts* facts) {
    // marker (1) and version (7), seq_profile (3), seq_level_idx_0 (5),
    // seq_tier_0, high_bitdepth, twelve_bit, monochrome, chroma_subsampling_x
    // and _y (1 each), chroma_sample_position (2)
    ByteReader reader = av1C.Reader();
    const uint8_t marker = reader.U8();
    const uint8_t profileLevel = reader.U8();
    const uint8_t flags = reader.U8();
    // 0x81 is the marker bit set together with version 1.
    if (!reader.Ok() || marker != 0x81)
        return false;
    // The twelve-bit flag counts only beside the high-depth flag: 0x40 gives 10, 0x60 gives 12,
    // and 0x20 alone stays at 8.
    const unsigned depth = (flags & 0x40) ? ((flags & 0x20) ? 12 : 10) : 8;
    // The top three bits are the profile, the low five the level: 0x08 with flags 0x40 gives
    // "av01.0.08M.10".
    SetCodec(Codec::Av1, "av1",
             Format("av01.%u.%02u%c.%02u", unsigned(profileLevel >> 5), profileLevel & 0x1Fu,
                    (flags & 0x80) ? 'H' : 'M', depth),
             facts);
    return true;
}

bool DescribeVp9Config(const Box& vpcC, StreamFacts* facts) {
    // A full box (version 1; version 0 puts the same first fields there):
    // profile (8), level (8), bitDepth (4), chromaSubsampling (3), ...
    ByteReader reader = vpcC.Reader();
    const uint8_t version = reader.U8();
    // Passes over the full box's three flag bytes.
    reader.Skip(3);
    const uint8_t profile = reader.U8();
    const uint8_t level = reader.U8();
    const uint8_t depth = reader.U8() >> 4;
    if (!reader.Ok() || version > 1)
        return false;
    SetCodec(Codec::Vp9, "vp9",
             Format("vp09.%02u.%02u.%02u", unsigned(profile), unsigned(level), unsigned(depth)),
             facts);
    return true;
}

}  // namespace Media
