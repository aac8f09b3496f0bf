#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/mpegts/ap4bytestream/AP4_ByteStream.h"

// Write-only byte stream that appends to a vector its owner points it at, one
// piece of a reply at a time: the writer keeps its state between pieces while
// the bytes of each piece go out. No size cap. Reading, seeking and copying
// fail with ResultFailure.
//
// Not reference counted: it belongs to the object that embeds it, and
// AddRef/Release do nothing. One thread at a time.
class AP4_ChunkByteStream : public AP4_ByteStream {
public:
    AP4_ChunkByteStream() = default;
    AP4_ChunkByteStream(const AP4_ChunkByteStream&) = delete;
    AP4_ChunkByteStream& operator=(const AP4_ChunkByteStream&) = delete;

    // Later writes append to `target`, a vector of bytes of any allocator
    // (null: writes fail with ResultFailure).
    template <class Bytes>
    void SetTarget(Bytes* bytes) {
        target = bytes;
        grow = [](void* vector, size_t count) {
            auto& grown = *static_cast<Bytes*>(vector);
            const size_t at = grown.size();
            grown.resize(at + count);
            return reinterpret_cast<uint8_t*>(grown.data()) + at;
        };
    }
    void SetTarget(std::nullptr_t) { target = nullptr; }
    // Bytes written since construction, over every target.
    uint64_t GetWritten() const { return written; }

    void AddRef() override {}
    void Release() override {}
    int32_t ReadSome(void* destination, uint32_t wanted, uint32_t& read) override;
    int32_t WriteSome(const void* source, uint32_t offered, uint32_t& count) override;
    int32_t Seek(uint64_t position) override;
    int32_t Tell(uint64_t& position) override;
    int32_t GetSize(uint64_t& size) override;
    int32_t CopyToStream(AP4_ByteStream& other, uint64_t count) override;
    int32_t Flush() override;
    uint8_t* WriteInPlace(uint32_t count) override;

private:
    void* target = nullptr;
    // Grows the target by `count` bytes and returns the first of them.
    uint8_t* (*grow)(void* target, size_t count) = nullptr;
    uint64_t written = 0;
};
