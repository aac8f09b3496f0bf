#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/mpegts/ap4bytestream/AP4_DataBuffer.h"
#include "core/mpegts/ap4bytestream/AP4_MemoryByteStream.h"

using Bytes = std::vector<uint8_t>;

// A memory stream over an owned, initially empty buffer, as segments are built.
struct MemoryOutput {
    AP4_MemoryByteStream stream{new AP4_DataBuffer(), true};

    Bytes Contents() {
        const AP4_DataBuffer& buffer = *stream.GetBuffer();
        return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetDataSize());
    }
};

// A byte stream that is not a memory stream: it takes every write whole into a
// vector. The muxer writes to it packet by packet, where it builds the packets
// of a memory stream in place; both must give the same bytes.
class VectorByteStream : public AP4_ByteStream {
public:
    Bytes bytes;
    void AddRef() override {}
    void Release() override {}
    int32_t ReadSome(void*, uint32_t, uint32_t& read) override {
        read = 0;
        return -7;
    }
    int32_t WriteSome(const void* source, uint32_t offered, uint32_t& written) override {
        const uint8_t* from = static_cast<const uint8_t*>(source);
        bytes.insert(bytes.end(), from, from + offered);
        written = offered;
        return 0;
    }
    int32_t Seek(uint64_t) override { return -1; }
    int32_t Tell(uint64_t& position) override {
        position = bytes.size();
        return 0;
    }
    int32_t GetSize(uint64_t& size) override {
        size = bytes.size();
        return 0;
    }
    int32_t CopyToStream(AP4_ByteStream&, uint64_t) override { return -1; }
    int32_t Flush() override { return 0; }
};

// Concatenates byte groups, so expected packets read field by field.
inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes Repeat(uint8_t byte, size_t count) {
    return Bytes(count, byte);
}

// `count` bytes counting up from `start` (mod 256): recognisable sample data.
inline Bytes Pattern(size_t count, uint8_t start = 0) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(start + i);
    return bytes;
}

inline Bytes Slice(const Bytes& bytes, size_t offset, size_t count) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + count);
}

// The PID of a 188-byte packet at `index`.
inline uint16_t PacketPid(const Bytes& ts, size_t index) {
    return uint16_t(((ts[index * 188 + 1] & 0x1F) << 8) | ts[index * 188 + 2]);
}

inline uint8_t PacketCounter(const Bytes& ts, size_t index) {
    return ts[index * 188 + 3] & 0x0F;
}

// The payload bytes of a 188-byte packet (behind its adaptation field).
inline Bytes PacketPayload(const Bytes& ts, size_t index) {
    const size_t start = index * 188;
    size_t offset = 4;
    if ((ts[start + 3] & 0x20) != 0)
        offset += 1 + ts[start + 4];
    return Bytes(ts.begin() + start + offset, ts.begin() + start + 188);
}
