#pragma once

#include <cstdint>

#include "core/mpegts/ap4bytestream/AP4_Results.h"

// Growable byte array behind the memory stream; also holds sample payloads
// and descriptor bytes. An owned buffer allocated its storage itself and may
// reallocate and free it; a buffer that is not owned shows storage that
// belongs to someone else and never grows. Operations return result codes
// (AP4_Results.h); allocation failure surfaces as std::bad_alloc.
//
// Not thread-safe; not copyable (it may own its storage).
class AP4_DataBuffer {
public:
    // Empty and owned: no storage, capacity 0, length 0.
    AP4_DataBuffer();
    // Owned private copy of `size` bytes (capacity and length `size`).
    AP4_DataBuffer(const void* data, uint32_t size);
    AP4_DataBuffer(const AP4_DataBuffer&) = delete;
    AP4_DataBuffer& operator=(const AP4_DataBuffer&) = delete;
    virtual ~AP4_DataBuffer();

    // Shows `capacity` bytes of external storage, not owned, with length 0.
    // Frees the storage the buffer owned before.
    void SetBuffer(uint8_t* external, uint32_t capacity);

    // Sets the number of valid bytes. Beyond the capacity an owned buffer is
    // resized to exactly `length`; one that is not owned fails (ResultFailure)
    // and keeps its length.
    int32_t SetLength(uint32_t newLength) {
        if (newLength > capacity)
            return GrowToLength(newLength);
        length = newLength;
        return ResultOk;
    }
    // Appends `count` bytes; a null source or a count of 0 does nothing and
    // succeeds. An owned buffer grows to exactly the new length when needed; one
    // that is not owned fails with ResultFailure when the bytes do not fit.
    int32_t AppendBytes(const void* source, uint32_t count);
    // Reallocates the storage to exactly `capacity` bytes, keeping the content.
    // ResultFailure when `capacity` is smaller than the length. Only for owned buffers.
    int32_t ResizeStorage(uint32_t capacity);

    const uint8_t* GetData() const { return bytes; }
    uint8_t* UseData() { return bytes; }
    uint32_t GetDataSize() const { return length; }
    uint32_t GetBufferSize() const { return capacity; }
    bool IsOwned() const { return owned; }

private:
    int32_t GrowToLength(uint32_t newLength);
    void FreeStorage();

    bool owned = true;
    // Owned storage comes from malloc/realloc, so that growing a large buffer
    // can extend or remap it in place instead of copying it.
    uint8_t* bytes = nullptr;  // may be null
    uint32_t capacity = 0;
    uint32_t length = 0;  // <= capacity
};
