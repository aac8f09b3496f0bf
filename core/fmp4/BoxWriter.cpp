/*
 * Builds each wider integer from narrower calls down to U8, which makes all fields big-endian, and
 * keeps the offsets of unfinished boxes on a stack so that the innermost one is closed first.
 */
#include "core/fmp4/BoxWriter.h"

namespace Fmp4 {

void BoxWriter::U16(uint16_t value) {
    U8(uint8_t(value >> 8));
    U8(uint8_t(value));
}

void BoxWriter::U24(uint32_t value) {
    U8(uint8_t(value >> 16));
    U16(uint16_t(value));
}

void BoxWriter::U32(uint32_t value) {
    U16(uint16_t(value >> 16));
    U16(uint16_t(value));
}

void BoxWriter::U64(uint64_t value) {
    U32(uint32_t(value >> 32));
    U32(uint32_t(value));
}

void BoxWriter::Open(uint32_t type) {
    open.push_back(out.size());
    U32(0);
    U32(type);
}

void BoxWriter::OpenFull(uint32_t type, uint8_t version, uint32_t flags) {
    Open(type);
    U8(version);
    U24(flags);
}

// A box opened at offset 24 with 40 bytes now in `out` gets 16, its header included.
void BoxWriter::Close() {
    const size_t at = open.back();
    open.pop_back();
    Patch32(at, uint32_t(out.size() - at));
}

void BoxWriter::Patch32(size_t position, uint32_t value) {
    out[position] = uint8_t(value >> 24);
    out[position + 1] = uint8_t(value >> 16);
    out[position + 2] = uint8_t(value >> 8);
    out[position + 3] = uint8_t(value);
}

}  // namespace Fmp4
