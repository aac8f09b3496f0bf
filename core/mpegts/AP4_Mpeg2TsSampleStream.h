#pragma once

#include <cstdint>

#include "core/mpegts/AP4_Mpeg2TsStream.h"
#include "core/mpegts/Mpeg2TsFormat.h"
#include "core/mpegts/ap4bytestream/AP4_ByteStream.h"
#include "core/mpegts/ap4bytestream/AP4_DataBuffer.h"

// Per-sample record handed to MuxSample.
struct AP4_MuxSample {
    uint64_t dts = 0;       // decode time in the stream's timescale (microseconds)
    uint32_t ctsDelta = 0;  // pts - dts (0 when pts <= dts); added as a signed 32-bit value
};

// An elementary stream of the writer (known to it as
// AP4_Mpeg2TsWriter::SampleStream): turns one sample at a time into a PES
// packet and cuts it into TS packets on its PID. The first TS packet of every
// PES carries the PES header whole and, when asked, a PCR equal to the 90 kHz
// DTS (or PTS when there is no DTS) times 300. Output errors are ignored.
// Per-packet work does not allocate.
class AP4_Mpeg2TsSampleStream : public AP4_Mpeg2TsStream {
public:
    // `descriptor` (`descriptorSize` bytes, may be null when 0) is copied.
    AP4_Mpeg2TsSampleStream(uint16_t pid, uint8_t streamType, uint16_t streamId, uint32_t timescale,
                            const uint8_t* descriptor = nullptr, uint32_t descriptorSize = 0);

    // Writes one PES packet holding `size` bytes of `data`; `dts` and `pts` are
    // 90 kHz values (taken modulo 2^33), the DTS is written only when
    // `withDts`; the PCR (when asked for) is the `dts`. Always ResultOk.
    virtual int32_t PacketizePes(const uint8_t* data, uint32_t size, uint64_t dts, bool withDts,
                                 uint64_t pts, bool withPcr, AP4_ByteStream& out);

    // Writes one sample as one PES packet. `payload` is the sample's bytes.
    virtual int32_t MuxSample(const AP4_MuxSample& sample, const AP4_DataBuffer& payload,
                              bool withPcr, AP4_ByteStream& out) = 0;

    // The number of TS packets MuxSample writes for a payload of `size` bytes.
    virtual uint64_t PacketsForSample(uint32_t size, bool withPcr) const = 0;
    // The number of TS packets of one PES packet of `pesSize` bytes (header
    // included) whose first TS packet carries a PCR when `withPcr`.
    static uint64_t PacketsForPes(uint64_t pesSize, bool withPcr);

    // A time in `timescale` ticks on the 90 kHz clock, rounded half up
    // (0 when the timescale is 0).
    static uint64_t To90kHz(uint64_t time, uint32_t timescale);
    uint64_t To90kHz(uint64_t time) const { return To90kHz(time, timescale); }

    uint8_t GetStreamType() const { return streamType; }
    uint16_t GetStreamId() const { return streamId; }
    uint32_t GetTimescale() const { return timescale; }
    // ES descriptor bytes listed in the PMT; empty for AAC and H.264.
    const AP4_DataBuffer& GetDescriptor() const { return descriptor; }

protected:
    // PacketizePes over the concatenation of `prefix` and `data`, without
    // joining them in memory.
    int32_t PacketizePes(const uint8_t* prefix, uint32_t prefixSize, const uint8_t* data,
                         uint32_t size, uint64_t dts, bool withDts, uint64_t pts, bool withPcr,
                         AP4_ByteStream& out);

private:
    // One PES packet being cut into TS packets.
    struct PesPacket {
        const uint8_t* prefix = nullptr;
        uint32_t prefixSize = 0;
        const uint8_t* data = nullptr;
        uint32_t dataSize = 0;  // prefix + data
        uint8_t header[Mpeg2Ts::kPesHeaderSizePtsDts];
        uint32_t headerSize = 0;
        bool withPcr = false;
        uint64_t pcr = 0;  // 27 MHz
    };

    uint64_t PacketCount(const PesPacket& pes) const;
    // Cuts `pes` into TS packets; `Sink` provides room for each packet's head
    // and receives its data bytes.
    template <class Sink>
    void WritePackets(const PesPacket& pes, Sink& sink);

    uint8_t streamType;  // stream_type in the PMT
    uint16_t streamId;   // PES stream_id, written as 8 bits
    uint32_t timescale;  // ticks per second of the sample times
    AP4_DataBuffer descriptor;
};
