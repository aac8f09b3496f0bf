#pragma once

#include <cstdint>

#include "core/mpegts/Mpeg2TsFormat.h"
#include "core/mpegts/ap4bytestream/AP4_ByteStream.h"

// One PID of the transport stream: writes the 4-byte packet header and the
// adaptation field of each packet and counts the packets (known to the writer
// as AP4_Mpeg2TsWriter::Stream).
class AP4_Mpeg2TsStream {
public:
    explicit AP4_Mpeg2TsStream(uint16_t pid) : pid(pid) {}
    AP4_Mpeg2TsStream(const AP4_Mpeg2TsStream&) = delete;
    AP4_Mpeg2TsStream& operator=(const AP4_Mpeg2TsStream&) = delete;
    virtual ~AP4_Mpeg2TsStream() = default;

    // Writes the header and adaptation field of one packet. With a PCR
    // (`pcr` in 27 MHz units) the payload room is 176 bytes, else 184;
    // `payloadSize` is reduced to that room when larger, and when smaller the
    // adaptation field is stuffed so the packet still has 188 bytes. The caller
    // then writes exactly `payloadSize` payload bytes. Output errors are ignored.
    // Does not allocate.
    void WriteTsHeader(bool payloadStart, uint32_t& payloadSize, bool withPcr, uint64_t pcr,
                       AP4_ByteStream& out);
    // WriteTsHeader into `packet` (188 bytes) instead of a stream; returns the
    // number of bytes written there, 188 - payloadSize.
    uint32_t BuildTsHeader(bool payloadStart, uint32_t& payloadSize, bool withPcr, uint64_t pcr,
                           uint8_t* packet);
    // BuildTsHeader of a packet that continues a payload and fills it (no
    // PCR, 184 payload bytes): the 4 header bytes alone. Inline, as most
    // packets are such.
    uint32_t BuildContinuationHeader(uint8_t* packet) {
        packet[0] = Mpeg2Ts::kSyncByte;
        packet[1] = uint8_t((pid >> 8) & 0x1F);  // no error, not a start, no priority
        packet[2] = uint8_t(pid & 0xFF);
        // Not scrambled, payload only.
        packet[3] = uint8_t(Mpeg2Ts::kPayloadOnly << 4 | (continuityCounter & 0xF));
        ++continuityCounter;
        return Mpeg2Ts::kHeaderSize;
    }

    uint16_t GetPid() const { return pid; }
    // Number of packet headers written so far; its low 4 bits are the
    // continuity_counter of the next packet.
    uint32_t GetContinuityCounter() const { return continuityCounter; }

private:
    uint16_t pid;  // 13 bits used
    uint32_t continuityCounter = 0;
};
