#include "core/mpegts/AP4_Mpeg2TsStream.h"

#include <cstring>

#include "core/media/BitWriter.h"
#include "core/mpegts/Mpeg2TsFormat.h"

using namespace Mpeg2Ts;
using Media::BitWriter;

void AP4_Mpeg2TsStream::WriteTsHeader(bool payloadStart, uint32_t& payloadSize, bool withPcr,
                                      uint64_t pcr, AP4_ByteStream& out) {
    uint8_t packet[kPacketSize];
    const uint32_t size = BuildTsHeader(payloadStart, payloadSize, withPcr, pcr, packet);
    out.WriteAll(packet, size);
}

uint32_t AP4_Mpeg2TsStream::BuildTsHeader(bool payloadStart, uint32_t& payloadSize, bool withPcr,
                                          uint64_t pcr, uint8_t* packet) {
    // Adaptation field size, its length byte included.
    uint32_t adaptation = withPcr ? kPcrAdaptationSize : 0;
    if (adaptation + payloadSize > kPayloadRoom)
        payloadSize = kPayloadRoom - adaptation;
    // The adaptation field absorbs whatever room the payload leaves: it is the
    // only stuffing a packet gets.
    if (adaptation + payloadSize < kPayloadRoom)
        adaptation = kPayloadRoom - payloadSize;

    // The 4-byte header goes through an 8-byte scratch, so that the writer
    // stores it with one word write; most packets have nothing else.
    uint8_t header[8];
    {
        BitWriter bits(header, sizeof(header));
        bits.WriteBits(kSyncByte, 8);
        bits.WriteBits(0, 1);                     // transport_error_indicator
        bits.WriteBits(payloadStart ? 1 : 0, 1);  // payload_unit_start_indicator
        bits.WriteBits(0, 1);                     // transport_priority
        bits.WriteBits(pid, 13);                  // PID
        bits.WriteBits(0, 2);                     // transport_scrambling_control
        bits.WriteBits(adaptation == 0 ? kPayloadOnly : kAdaptationAndPayload, 2);
        bits.WriteBits(continuityCounter, 4);  // continuity_counter (low 4 bits)
    }
    std::memcpy(packet, header, kHeaderSize);
    ++continuityCounter;
    if (adaptation == 0)
        return kHeaderSize;

    BitWriter bits(packet + kHeaderSize, kPacketSize - kHeaderSize);
    bits.WriteBits(adaptation - 1, 8);  // adaptation_field_length
    if (adaptation >= 2) {
        bits.WriteBits(0, 1);                // discontinuity_indicator
        bits.WriteBits(0, 1);                // random_access_indicator
        bits.WriteBits(0, 1);                // elementary_stream_priority_indicator
        bits.WriteBits(withPcr ? 1 : 0, 1);  // PCR_flag
        bits.WriteBits(0, 4);                // OPCR, splicing point, private data, extension
    }
    if (withPcr) {
        bits.WriteBits(pcr / kPcrPerPesTick, 33);  // program_clock_reference_base
        bits.WriteBits(0x3F, 6);                   // reserved
        bits.WriteBits(pcr % kPcrPerPesTick, 9);   // program_clock_reference_extension
    }
    if (adaptation > 2)
        bits.Fill(kStuffingByte, adaptation - 2 - (withPcr ? kPcrSize : 0));
    return kHeaderSize + uint32_t(bits.BytesWritten());
}
