#pragma once

#include <cstdint>

// Fixed layout values of the transport streams this server writes
// (ISO/IEC 13818-1). Nothing configures them.
namespace Mpeg2Ts {

// Packet geometry.
constexpr uint32_t kPacketSize = 188;
constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kPayloadRoom = kPacketSize - kHeaderSize;  // 184
constexpr uint32_t kPcrSize = 6;                       // 33-bit base, 6 reserved, 9-bit extension
constexpr uint32_t kPcrAdaptationSize = 2 + kPcrSize;  // length byte, flags byte, PCR
constexpr uint8_t kSyncByte = 0x47;
constexpr uint8_t kStuffingByte = 0xFF;

// adaptation_field_control values.
constexpr uint32_t kPayloadOnly = 0x1;
constexpr uint32_t kAdaptationAndPayload = 0x3;

// PIDs.
constexpr uint16_t kPidPat = 0x0000;
constexpr uint16_t kPidPmt = 0x0100;
constexpr uint16_t kPidAudio = 0x0101;
constexpr uint16_t kPidVideo = 0x0102;

// Program tables.
constexpr uint8_t kTableIdPat = 0x00;
constexpr uint8_t kTableIdPmt = 0x02;
constexpr uint16_t kTransportStreamId = 1;
constexpr uint16_t kProgramNumber = 1;
constexpr uint32_t kPatSectionLength = 13;      // transport_stream_id .. CRC_32 with one program
constexpr uint32_t kPmtBaseSectionLength = 13;  // program_number .. CRC_32 without streams
constexpr uint32_t kPmtEntrySize = 5;           // stream_type, PID, ES_info_length
constexpr uint32_t kMaxSectionLength = kPayloadRoom - 4;  // pointer_field, table_id, 2 length bytes
constexpr uint32_t kCrcSize = 4;
constexpr uint8_t kTagRegistration = 0x05;

// Elementary streams.
constexpr uint8_t kStreamTypeAdtsAac = 0x0F;
constexpr uint8_t kStreamTypeMpeg1Audio = 0x03;
constexpr uint8_t kStreamTypeMpeg2Audio = 0x04;
constexpr uint8_t kStreamTypeAc3 = 0x81;   // ATSC A/52
constexpr uint8_t kStreamTypeEac3 = 0x87;  // ATSC A/52
constexpr uint8_t kStreamTypeH264 = 0x1B;
constexpr uint16_t kStreamIdAudio = 0xC0;
constexpr uint16_t kStreamIdPrivate1 = 0xBD;
constexpr uint16_t kStreamIdVideo = 0xE0;
constexpr uint32_t kSampleTimescale = 1000000;  // sample times are microseconds

// Clocks: PES timestamps run at 90 kHz, the PCR at 27 MHz = 90 kHz x 300.
constexpr double kPesClockRate = 90000.0;
constexpr uint64_t kPcrPerPesTick = 300;
constexpr uint64_t kTimestampMask = (uint64_t{1} << 33) - 1;

// PES header sizes: 9 fixed bytes plus 5 per timestamp.
constexpr uint32_t kPesHeaderSizePts = 14;
constexpr uint32_t kPesHeaderSizePtsDts = 19;
constexpr uint32_t kPesFixedHeaderSize = 9;
constexpr uint32_t kPesLengthFieldEnd = 6;  // PES_packet_length counts the bytes after it

// Access unit delimiter put in front of every H.264 access unit: start code,
// NAL unit type 9, primary_pic_type 7 with the stop bit.
constexpr uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
constexpr uint32_t kAccessUnitDelimiterSize = sizeof(kAccessUnitDelimiter);

}  // namespace Mpeg2Ts
