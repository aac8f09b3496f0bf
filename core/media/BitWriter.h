#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Media {

// Big-endian bit writer over a caller-provided byte array: fields are written
// most significant bit first, the order of every header field in the media and
// transport formats here (ADTS, PES, TS packets, PSI sections). Bits collect in
// a 64-bit accumulator and reach the array a byte at a time when it fills or
// when the caller asks for BytesWritten() or Overflowed(); a last partial byte
// is never stored. Writes past the capacity are dropped and reported by
// Overflowed(); the fixed header sizes of the callers never reach it.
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
    // Writes whole bytes (one at a time when not byte aligned).
    void WriteBytes(const uint8_t* bytes, size_t count) {
        Drain();
        if (pendingBits != 0) {
            for (size_t i = 0; i < count; ++i)
                WriteBits(bytes[i], 8);
            return;
        }
        const size_t fit = Room(count);
        if (fit > 0)
            std::memcpy(out + size, bytes, fit);
        size += fit;
        overflowed = overflowed || fit < count;
    }
    // Writes `count` copies of `byte` (one at a time when not byte aligned).
    void Fill(uint8_t byte, size_t count) {
        Drain();
        if (pendingBits != 0) {
            for (size_t i = 0; i < count; ++i)
                WriteBits(byte, 8);
            return;
        }
        const size_t fit = Room(count);
        std::memset(out + size, byte, fit);
        size += fit;
        overflowed = overflowed || fit < count;
    }

    // Whole bytes written so far (moves them out of the accumulator).
    size_t BytesWritten() {
        Drain();
        return size;
    }
    bool IsByteAligned() const { return pendingBits % 8 == 0; }
    // True once bits did not fit: whole bytes past the capacity, or a partial
    // byte left over with no room for it.
    bool Overflowed() {
        Drain();
        return overflowed || (pendingBits > 0 && size >= capacity);
    }

private:
    size_t Room(size_t count) const { return count < capacity - size ? count : capacity - size; }

    // Moves the whole bytes of the accumulator to the array. With room for 8
    // bytes they are stored with one big-endian 64-bit write (the bytes beyond
    // the whole ones are scratch, overwritten by later writes).
    void Drain() {
        const unsigned whole = pendingBits / 8;
        if (whole == 0)
            return;
        if (capacity >= 8 && size <= capacity - 8) {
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

// Reads bit fields most significant bit first from a byte array it does not own.
// Reading past the end yields zero bits and sets Overrun().
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t size) : bytes(bytes), sizeBits(size * 8) {}

    uint32_t Read(unsigned count) {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            uint32_t bit = 0;
            if (position < sizeBits)
                bit = (bytes[position / 8] >> (7 - position % 8)) & 1u;
            else
                overrun = true;
            value = (value << 1) | bit;
            ++position;
        }
        return value;
    }

    bool Overrun() const { return overrun; }

private:
    const uint8_t* bytes;
    size_t sizeBits;
    size_t position = 0;
    bool overrun = false;
};

}  // namespace Media
