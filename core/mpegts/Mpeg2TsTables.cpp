/*
 * Lays out the PAT and PMT sections, each as the complete 184-byte payload of one packet. Both
 * builders write a zero pointer_field and the table header through one bit writer, add their own
 * fields, and leave CRC and stuffing to FinishSection. The section length goes out before the
 * body, so it is computed up front and has to match what is written afterwards.
 */
#include "core/mpegts/Mpeg2TsTables.h"

#include "core/media/BitWriter.h"
#include "core/mpegts/Crc32Mpeg2.h"

namespace Mpeg2Ts {

using Media::BitWriter;

namespace {

constexpr size_t kTableIdOffset = 1;  // behind pointer_field

// Appends the CRC over table_id .. the last byte written and stuffs the rest.
void FinishSection(BitWriter& bits, uint8_t* payload) {
    // The CRC is computed from the payload array itself, so every section byte must have been
    // written by now. For the PAT crcEnd is 13, and the CRC covers the 12 bytes after
    // pointer_field.
    const size_t crcEnd = bits.BytesWritten();
    bits.WriteBits(Crc32Mpeg2(payload + kTableIdOffset, crcEnd - kTableIdOffset), 32);
    // BytesWritten now includes the four CRC bytes: a PAT stands at 17, leaving 167 bytes of
    // stuffing.
    bits.Fill(kStuffingByte, kPayloadRoom - bits.BytesWritten());
}

// section_syntax_indicator 1, '0', reserved, section_length.
void WriteSectionLength(BitWriter& bits, uint32_t sectionLength) {
    bits.WriteBits(1, 1);
    bits.WriteBits(0, 1);
    bits.WriteBits(0x3, 2);
    bits.WriteBits(sectionLength, 12);
}

// reserved, version_number 0, current_next_indicator 1, section_number 0,
// last_section_number 0.
void WriteSectionVersion(BitWriter& bits) {
    bits.WriteBits(0x3, 2);
    bits.WriteBits(0, 5);
    bits.WriteBits(1, 1);
    bits.WriteBits(0, 8);
    bits.WriteBits(0, 8);
}

}  // namespace

void BuildPatPayload(uint16_t pmtPid, uint8_t (&payload)[kPayloadRoom]) {
    BitWriter bits(payload, kPayloadRoom);
    bits.WriteBits(0, 8);  // pointer_field
    bits.WriteBits(kTableIdPat, 8);
    WriteSectionLength(bits, kPatSectionLength);
    bits.WriteBits(kTransportStreamId, 16);
    WriteSectionVersion(bits);
    bits.WriteBits(kProgramNumber, 16);
    bits.WriteBits(0x7, 3);  // reserved
    bits.WriteBits(pmtPid, 13);
    FinishSection(bits, payload);
}

uint32_t PmtSectionLength(const PmtEntry* entries, size_t count) {
    uint32_t length = kPmtBaseSectionLength;
    // Two entries without descriptors give 13 + 2 * 5 = 23.
    for (size_t i = 0; i < count; ++i)
        length += kPmtEntrySize + entries[i].descriptorSize;
    return length;
}

bool BuildPmtPayload(uint16_t pcrPid, const PmtEntry* entries, size_t count,
                     uint8_t (&payload)[kPayloadRoom]) {
    const uint32_t sectionLength = PmtSectionLength(entries, count);
    // Checked before the writer exists, so a refusal leaves the payload untouched. A length of
    // exactly 180 still fits: with the 4 bytes ahead of it the packet is full and no stuffing
    // follows.
    if (sectionLength > kMaxSectionLength)
        return false;
    BitWriter bits(payload, kPayloadRoom);
    bits.WriteBits(0, 8);  // pointer_field
    bits.WriteBits(kTableIdPmt, 8);
    WriteSectionLength(bits, sectionLength);
    bits.WriteBits(kProgramNumber, 16);
    WriteSectionVersion(bits);
    bits.WriteBits(0x7, 3);  // reserved
    bits.WriteBits(pcrPid, 13);
    bits.WriteBits(0xF, 4);  // reserved
    bits.WriteBits(0, 12);   // program_info_length
    for (size_t i = 0; i < count; ++i) {
        bits.WriteBits(entries[i].streamType, 8);
        bits.WriteBits(0x7, 3);  // reserved
        bits.WriteBits(entries[i].pid, 13);
        bits.WriteBits(0xF, 4);                         // reserved
        bits.WriteBits(entries[i].descriptorSize, 12);  // ES_info_length
        if (entries[i].descriptorSize > 0)
            bits.WriteBytes(entries[i].descriptor, entries[i].descriptorSize);
    }
    FinishSection(bits, payload);
    return true;
}

}  // namespace Mpeg2Ts
