#pragma once

#include <cstddef>
#include <cstdint>

namespace Mpeg2Ts {

// Big-endian bit writer over a caller-provided byte array: fields are written
// most significant bit first, as every MPEG-2 systems header is laid out.
// Writes past the capacity are dropped and reported by Overflowed(); the
// fixed header sizes of the muxer never reach it.
class BitWriter {
public:
    BitWriter(uint8_t* out, size_t capacity) : out(out), capacity(capacity) {}

    // Writes the low `count` bits of `value` (count <= 64).
    void WriteBits(uint64_t value, unsigned count);
    // Writes whole bytes; the writer must be byte aligned.
    void WriteBytes(const uint8_t* bytes, size_t count);
    // Writes `count` copies of `byte`; the writer must be byte aligned.
    void Fill(uint8_t byte, size_t count);

    // Whole bytes written so far.
    size_t BytesWritten() const { return size; }
    bool IsByteAligned() const { return pendingBits == 0; }
    bool Overflowed() const { return overflowed; }

private:
    void PutByte(uint8_t byte);

    uint8_t* out;
    size_t capacity;
    size_t size = 0;
    uint64_t pending = 0;  // bits not yet forming a whole byte, in the low `pendingBits`
    unsigned pendingBits = 0;
    bool overflowed = false;
};

}  // namespace Mpeg2Ts
