// BoxWriter: appends ISO base media file format boxes to a growing byte
// buffer, big-endian fields, sizes filled in when a box is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Fmp4 {

constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint8_t(text[3]);
}

// Writes at the end of `out`, which it does not own and which must outlive
// it; bytes already in `out` stay. Boxes nest: every Open has its Close, in
// reverse order. A box larger than 4 GiB - 1 cannot be closed (its 32-bit
// size would not fit): the writers of this folder never make one but mdat,
// whose header they write themselves.
class BoxWriter {
public:
    explicit BoxWriter(std::vector<uint8_t>* out) : out(*out) {}
    BoxWriter(const BoxWriter&) = delete;
    BoxWriter& operator=(const BoxWriter&) = delete;

    void U8(uint8_t value) { out.push_back(value); }
    void U16(uint16_t value);
    void U24(uint32_t value);
    void U32(uint32_t value);
    void U64(uint64_t value);
    void Zeros(size_t count) { out.insert(out.end(), count, 0); }
    void Bytes(const uint8_t* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); }

    // Starts a box: a size to be filled in by Close, then its type.
    void Open(uint32_t type);
    // Starts a full box: Open, then its version (8 bits) and flags (24 bits).
    void OpenFull(uint32_t type, uint8_t version, uint32_t flags);
    // Ends the box opened last and stores its size.
    void Close();

    // Overwrites 4 bytes at `position` (counted from `out`'s front).
    void Patch32(size_t position, uint32_t value);

private:
    std::vector<uint8_t>& out;
    std::vector<size_t> open;  // where the size field of each open box lies
};

}  // namespace Fmp4
