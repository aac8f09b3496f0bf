#include "core/mpegts/BitWriter.h"

#include <cstring>

namespace Mpeg2Ts {

void BitWriter::PutByte(uint8_t byte) {
    if (size < capacity)
        out[size++] = byte;
    else
        overflowed = true;
}

void BitWriter::WriteBits(uint64_t value, unsigned count) {
    if (count > 32) {
        WriteBits(value >> 32, count - 32);
        count = 32;
    }
    if (count == 0)
        return;
    const uint64_t mask = (uint64_t{1} << count) - 1;
    // pendingBits < 8 and count <= 32, so the accumulator stays within 40 bits.
    pending = (pending << count) | (value & mask);
    pendingBits += count;
    while (pendingBits >= 8) {
        pendingBits -= 8;
        PutByte(uint8_t(pending >> pendingBits));
    }
    pending &= (uint64_t{1} << pendingBits) - 1;
}

void BitWriter::WriteBytes(const uint8_t* bytes, size_t count) {
    if (pendingBits != 0) {
        for (size_t i = 0; i < count; ++i)
            WriteBits(bytes[i], 8);
        return;
    }
    const size_t room = capacity - size;
    const size_t fit = count < room ? count : room;
    if (fit > 0)
        std::memcpy(out + size, bytes, fit);
    size += fit;
    overflowed = overflowed || fit < count;
}

void BitWriter::Fill(uint8_t byte, size_t count) {
    if (pendingBits != 0) {
        for (size_t i = 0; i < count; ++i)
            WriteBits(byte, 8);
        return;
    }
    const size_t room = capacity - size;
    const size_t fit = count < room ? count : room;
    std::memset(out + size, byte, fit);
    size += fit;
    overflowed = overflowed || fit < count;
}

}  // namespace Mpeg2Ts
