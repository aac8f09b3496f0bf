#pragma once

#include <cstddef>
#include <cstdint>

namespace Media {

// Writes bit fields most significant bit first into a caller-owned byte array,
// the order of every big-endian header field in the media formats here.
// Bits past the end of the array are not written; Overflowed() then reports it.
// The array must be zeroed by the caller (fields are OR-ed in).
class BitWriter {
public:
    BitWriter(uint8_t* bytes, size_t size) : bytes(bytes), capacityBits(size * 8) {}

    // Writes the low `count` bits of `value` (count 0 to 32).
    void Write(uint32_t value, unsigned count) {
        for (unsigned i = count; i > 0; --i) {
            const uint32_t bit = (value >> (i - 1)) & 1u;
            if (position >= capacityBits) {
                overflowed = true;
                return;
            }
            if (bit)
                bytes[position / 8] |= uint8_t(0x80u >> (position % 8));
            ++position;
        }
    }

    size_t BitsWritten() const { return position; }
    bool Overflowed() const { return overflowed; }

private:
    uint8_t* bytes;
    size_t capacityBits;
    size_t position = 0;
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
