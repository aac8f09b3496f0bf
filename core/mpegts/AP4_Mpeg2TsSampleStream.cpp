#include "core/mpegts/AP4_Mpeg2TsSampleStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/media/BitWriter.h"
#include "core/mpegts/Mpeg2TsFormat.h"
#include "core/mpegts/ap4bytestream/AP4_Results.h"

using namespace Mpeg2Ts;
using Media::BitWriter;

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
    return uint32_t(bits.BytesWritten());  // headerSize
}

// Packets built directly in the output, one after another.
struct InPlaceSink {
    uint8_t* next;
    uint8_t* Head() { return next; }
    void Finish(uint32_t headSize, const uint8_t* data, uint32_t dataBytes) {
        if (dataBytes > 0)
            std::memcpy(next + headSize, data, dataBytes);
        next += headSize + dataBytes;
    }
    // A packet of a 4-byte header and a full payload: a copy of fixed size,
    // which the compiler makes inline.
    void FinishFull(const uint8_t* data) {
        std::memcpy(next + kHeaderSize, data, kPayloadRoom);
        next += kPacketSize;
    }
};

// Packets written to a stream: the head bytes from a small stack buffer, the
// sample data straight from the caller's buffer.
struct StreamSink {
    explicit StreamSink(AP4_ByteStream& out) : out(out) {}
    AP4_ByteStream& out;
    uint8_t head[kPacketSize];
    uint8_t* Head() { return head; }
    void Finish(uint32_t headSize, const uint8_t* data, uint32_t dataBytes) {
        out.WriteAll(head, headSize);
        if (dataBytes > 0)
            out.WriteAll(data, dataBytes);
    }
    void FinishFull(const uint8_t* data) { Finish(kHeaderSize, data, kPayloadRoom); }
};

}  // namespace

AP4_Mpeg2TsSampleStream::AP4_Mpeg2TsSampleStream(uint16_t pid, uint8_t streamType,
                                                 uint16_t streamId, uint32_t timescale,
                                                 const uint8_t* descriptor, uint32_t descriptorSize)
    : AP4_Mpeg2TsStream(pid),
      streamType(streamType),
      streamId(streamId),
      timescale(timescale),
      descriptor(descriptor, descriptorSize) {}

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
    PesPacket pes;
    pes.prefix = prefix;
    pes.prefixSize = prefixSize;
    pes.data = data;
    pes.dataSize = prefixSize + size;
    pes.headerSize = BuildPesHeader(streamId, pes.dataSize, dts, withDts, pts, pes.header);
    pes.withPcr = withPcr;
    // The clock reference follows decode times (the time the bytes are due).
    pes.pcr = dts * kPcrPerPesTick;

    // A stream that can place the whole PES takes it in one piece, the packets
    // built in place; any other stream (or one that cannot take it whole, e.g.
    // a memory stream at its cap) gets the same bytes packet by packet.
    const uint64_t packets = PacketCount(pes);
    if (packets * kPacketSize <= UINT32_MAX) {
        if (uint8_t* place = out.WriteInPlace(uint32_t(packets * kPacketSize))) {
            InPlaceSink sink{place};
            WritePackets(pes, sink);
            return ResultOk;
        }
    }
    StreamSink sink(out);
    WritePackets(pes, sink);
    return ResultOk;
}

uint64_t AP4_Mpeg2TsSampleStream::PacketCount(const PesPacket& pes) const {
    return PacketsForPes(uint64_t{pes.dataSize} + pes.headerSize, pes.withPcr);
}

uint64_t AP4_Mpeg2TsSampleStream::PacketsForPes(uint64_t pesSize, bool withPcr) {
    const uint32_t firstRoom = withPcr ? kPayloadRoom - kPcrAdaptationSize : kPayloadRoom;
    if (pesSize <= firstRoom)
        return 1;
    return 1 + (pesSize - firstRoom + kPayloadRoom - 1) / kPayloadRoom;
}

template <class Sink>
void AP4_Mpeg2TsSampleStream::WritePackets(const PesPacket& pes, Sink& sink) {
    uint64_t remaining = uint64_t{pes.dataSize} + pes.headerSize;
    uint32_t offset = 0;  // into prefix + data
    bool first = true;
    while (remaining > 0) {
        uint32_t payload = uint32_t(std::min<uint64_t>(remaining, kPayloadRoom));
        uint8_t* head = sink.Head();
        uint32_t headSize = 0;
        uint32_t dataBytes = 0;  // bytes of prefix + data in this packet
        if (first) {
            headSize = BuildTsHeader(true, payload, pes.withPcr, pes.pcr, head);
            std::memcpy(head + headSize, pes.header, pes.headerSize);
            headSize += pes.headerSize;
            dataBytes = payload - pes.headerSize;
            first = false;
        } else if (payload == kPayloadRoom && offset >= pes.prefixSize) {
            BuildContinuationHeader(head);
            sink.FinishFull(pes.data + (offset - pes.prefixSize));
            offset += kPayloadRoom;
            remaining -= kPayloadRoom;
            continue;
        } else {
            headSize = BuildTsHeader(false, payload, false, 0, head);
            dataBytes = payload;
        }
        if (offset < pes.prefixSize) {
            const uint32_t fromPrefix = std::min(dataBytes, pes.prefixSize - offset);
            std::memcpy(head + headSize, pes.prefix + offset, fromPrefix);
            headSize += fromPrefix;
            offset += fromPrefix;
            dataBytes -= fromPrefix;
        }
        sink.Finish(headSize, pes.data + (offset - pes.prefixSize), dataBytes);
        offset += dataBytes;
        remaining -= payload;
    }
}
