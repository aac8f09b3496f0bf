/*
 * Appends runs of bytes after earlier bit writes: Drain comes first, then bits still pending force
 * the slow path through WriteBits, while an aligned position allows one bulk copy or fill.
 */
#include "core/mpegts/BitWriter.h"

#include <cstring>

namespace Mpeg2Ts {

void BitWriter::WriteBytes(const uint8_t* bytes, size_t count) {
    Drain();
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
    // With 10 bytes of room and a count of 12, 10 are stored and overflowed stays set from then
    // on.
    overflowed = overflowed || fit < count;
}

void BitWriter::Fill(uint8_t byte, size_t count) {
    Drain();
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
