#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Mpeg2Ts {

// Big-endian bit writer over a caller-provided byte array: fields are written
// most significant bit first, as every MPEG-2 systems header is laid out.
// Bits collect in a 64-bit accumulator and reach the array a byte at a time
// when it fills or when the caller asks for BytesWritten(). Writes past the
// capacity are dropped and reported by Overflowed(); the fixed header sizes of
// the muxer never reach it.
class BitWriter {
public:
    BitWriter(uint8_t* out, size_t capacity) : out(out), capacity(capacity) {}
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;
    // Whole bytes still in the accumulator reach the array at the latest here.
    ~BitWriter() { Drain(); }

    // Writes the low `count` bits of `value` (count <= 64). Inline: packet
    // headers are written field by field for every 188-byte packet.
    void WriteBits(uint64_t value, unsigned count) {
        if (count > 32) {
            WriteBits(value >> 32, count - 32);
            count = 32;
        }
        if (pendingBits + count > 64)
            Drain();  // leaves fewer than 8 bits, so count <= 32 always fits
        pending = (pending << count) | (value & ((uint64_t{1} << count) - 1));
        pendingBits += count;
    }
    // Writes whole bytes; the writer must be byte aligned.
    void WriteBytes(const uint8_t* bytes, size_t count);
    // Writes `count` copies of `byte`; the writer must be byte aligned.
    void Fill(uint8_t byte, size_t count);

    // Whole bytes written so far (moves them out of the accumulator).
    size_t BytesWritten() {
        Drain();
        return size;
    }
    bool IsByteAligned() const { return pendingBits % 8 == 0; }
    bool Overflowed() const { return overflowed; }

private:
    // Moves the whole bytes of the accumulator to the array. With room for 8
    // bytes they are stored with one big-endian 64-bit write (the bytes beyond
    // the whole ones are scratch, overwritten by later writes).
    void Drain() {
        const unsigned whole = pendingBits / 8;
        if (whole == 0)
            return;
        if (capacity - size >= 8) {
            // pendingBits >= 8 here: the shift drops stale bits above the pending ones.
            const uint64_t bigEndian = __builtin_bswap64(pending << (64 - pendingBits));
            std::memcpy(out + size, &bigEndian, 8);
            size += whole;
            pendingBits -= whole * 8;
            return;
        }
        while (pendingBits >= 8) {
            pendingBits -= 8;
            if (size < capacity)
                out[size++] = uint8_t(pending >> pendingBits);
            else
                overflowed = true;
        }
    }

    uint8_t* out;
    size_t capacity;
    size_t size = 0;
    uint64_t pending = 0;      // the low `pendingBits` bits are not yet in the array
    unsigned pendingBits = 0;  // <= 64
    bool overflowed = false;
};

}  // namespace Mpeg2Ts
