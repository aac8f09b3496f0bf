#pragma once

#include <cstdint>

#include "core/mpegts/ap4bytestream/AP4_ByteStream.h"
#include "core/mpegts/ap4bytestream/AP4_DataBuffer.h"

// Byte stream over an AP4_DataBuffer whose length is the stream size; it
// accumulates one TS segment in memory. Writes grow an owned buffer (to the
// larger of 2 x capacity + 1024 and what the write needs) up to a hard cap of
// 64 MiB; a write that would cross the cap fails as a whole with ResultTooLarge.
// Over a buffer that is not owned, writes only overwrite existing bytes.
//
// Plain (non-atomic) reference count starting at 1; one thread at a time.
class AP4_MemoryByteStream : public AP4_ByteStream {
public:
    static constexpr uint64_t kMaxSize = 0x4000000;  // 64 MiB
    static constexpr uint32_t kGrowthExtra = 1024;
    static constexpr uint32_t kCopyChunk = 65536;

    // Takes `buffer` (not null); deletes it on destruction when `ownsBuffer`.
    AP4_MemoryByteStream(AP4_DataBuffer* buffer, bool ownsBuffer);
    AP4_MemoryByteStream(const AP4_MemoryByteStream&) = delete;
    AP4_MemoryByteStream& operator=(const AP4_MemoryByteStream&) = delete;
    ~AP4_MemoryByteStream() override;

    void AddRef() override;
    void Release() override;  // deletes the stream when the count reaches 0

    int32_t ReadSome(void* destination, uint32_t wanted, uint32_t& read) override;
    int32_t WriteSome(const void* source, uint32_t offered, uint32_t& written) override;
    // ResultFailure, position unchanged, when `target` lies beyond the end.
    int32_t Seek(uint64_t target) override;
    int32_t Tell(uint64_t& out) override;
    int32_t GetSize(uint64_t& size) override;
    // Reads in chunks of 64 KiB; reading past the end gives ResultEndOfData.
    int32_t CopyToStream(AP4_ByteStream& target, uint64_t count) override;
    int32_t Flush() override;

    AP4_DataBuffer* GetBuffer() { return buffer; }

    // Places `count` bytes at the position for the caller to fill, as a
    // WriteSome of `count` bytes would place them (same growth, same cap), and
    // advances the position past them. Null, nothing changed, when such a write
    // would not place all of them. The pointer is valid until the next write.
    uint8_t* WriteInPlace(uint32_t count) override;

private:
    // Grows an owned buffer's storage for `needed` bytes; false when not owned.
    bool Grow(uint64_t needed);

    AP4_DataBuffer* buffer;
    bool ownsBuffer;
    uint64_t position = 0;
    uint32_t refCount = 1;
};
