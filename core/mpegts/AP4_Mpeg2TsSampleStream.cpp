#include "core/mpegts/AP4_Mpeg2TsSampleStream.h"

#include <algorithm>

#include "core/mpegts/BitWriter.h"
#include "core/mpegts/Mpeg2TsFormat.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"

using namespace Mpeg2Ts;

namespace {

// A timestamp as PES headers carry it: 4-bit prefix, then bits 32..30, 29..15
// and 14..0, each followed by a marker bit.
void WriteTimestamp(BitWriter& bits, uint32_t prefix, uint64_t value) {
    value &= kTimestampMask;
    bits.WriteBits(prefix, 4);
    bits.WriteBits(value >> 30, 3);
    bits.WriteBits(1, 1);
    bits.WriteBits(value >> 15, 15);
    bits.WriteBits(1, 1);
    bits.WriteBits(value, 15);
    bits.WriteBits(1, 1);
}

// Writes the PES header for `dataSize` bytes of data into `header` and returns its size.
uint32_t BuildPesHeader(uint16_t streamId, uint32_t dataSize, uint64_t dts, bool withDts,
                        uint64_t pts, uint8_t (&header)[kPesHeaderSizePtsDts]) {
    const uint32_t headerSize = withDts ? kPesHeaderSizePtsDts : kPesHeaderSizePts;
    // Video PES on stream id 0xE0 may be unbounded; a length of 0 says so.
    const uint32_t packetLength =
        streamId == kStreamIdVideo ? 0 : dataSize + headerSize - kPesLengthFieldEnd;

    BitWriter bits(header, sizeof(header));
    bits.WriteBits(0x000001, 24);  // packet_start_code_prefix
    bits.WriteBits(streamId, 8);
    bits.WriteBits(packetLength, 16);        // PES_packet_length
    bits.WriteBits(0x2, 2);                  // '10'
    bits.WriteBits(0, 2);                    // PES_scrambling_control
    bits.WriteBits(0, 1);                    // PES_priority
    bits.WriteBits(1, 1);                    // data_alignment_indicator
    bits.WriteBits(0, 1);                    // copyright
    bits.WriteBits(0, 1);                    // original_or_copy
    bits.WriteBits(withDts ? 0x3 : 0x2, 2);  // PTS_DTS_flags
    bits.WriteBits(0, 6);  // ESCR, ES_rate, DSM_trick_mode, additional_copy_info, CRC, extension
    bits.WriteBits(headerSize - kPesFixedHeaderSize, 8);  // PES_header_data_length
    WriteTimestamp(bits, withDts ? 0x3 : 0x2, pts);
    if (withDts)
        WriteTimestamp(bits, 0x1, dts);
    return headerSize;
}

// Writes `count` bytes of the concatenation prefix + data, starting `offset` bytes into it.
void WriteSpan(AP4_ByteStream& out, const uint8_t* prefix, uint32_t prefixSize, const uint8_t* data,
               uint32_t offset, uint32_t count) {
    if (offset < prefixSize) {
        const uint32_t fromPrefix = std::min(count, prefixSize - offset);
        out.WriteAll(prefix + offset, fromPrefix);
        count -= fromPrefix;
        offset = prefixSize;
    }
    if (count > 0)
        out.WriteAll(data + (offset - prefixSize), count);
}

}  // namespace

AP4_Mpeg2TsSampleStream::AP4_Mpeg2TsSampleStream(uint16_t pid, uint8_t streamType,
                                                 uint16_t streamId, uint32_t timescale)
    : AP4_Mpeg2TsStream(pid), streamType(streamType), streamId(streamId), timescale(timescale) {}

uint64_t AP4_Mpeg2TsSampleStream::To90kHz(uint64_t time, uint32_t timescale) {
    if (timescale == 0)
        return 0;
    return uint64_t(double(time) * (kPesClockRate / timescale) + 0.5);
}

int32_t AP4_Mpeg2TsSampleStream::PacketizePes(const uint8_t* data, uint32_t size, uint64_t dts,
                                              bool withDts, uint64_t pts, bool withPcr,
                                              AP4_ByteStream& out) {
    return PacketizePes(nullptr, 0, data, size, dts, withDts, pts, withPcr, out);
}

int32_t AP4_Mpeg2TsSampleStream::PacketizePes(const uint8_t* prefix, uint32_t prefixSize,
                                              const uint8_t* data, uint32_t size, uint64_t dts,
                                              bool withDts, uint64_t pts, bool withPcr,
                                              AP4_ByteStream& out) {
    const uint32_t dataSize = prefixSize + size;
    uint8_t header[kPesHeaderSizePtsDts];
    const uint32_t headerSize = BuildPesHeader(streamId, dataSize, dts, withDts, pts, header);

    uint64_t remaining = uint64_t{dataSize} + headerSize;
    uint32_t offset = 0;  // into prefix + data
    bool first = true;
    while (remaining > 0) {
        uint32_t payload = uint32_t(std::min<uint64_t>(remaining, kPayloadRoom));
        if (first) {
            const uint64_t pcr = (withDts ? dts : pts) * kPcrPerPesTick;
            WriteTsHeader(true, payload, withPcr, pcr, out);
            out.WriteAll(header, headerSize);
            WriteSpan(out, prefix, prefixSize, data, offset, payload - headerSize);
            offset += payload - headerSize;
            first = false;
        } else {
            WriteTsHeader(false, payload, false, 0, out);
            WriteSpan(out, prefix, prefixSize, data, offset, payload);
            offset += payload;
        }
        remaining -= payload;
    }
    return ResultOk;
}
