/*
 * Keeps a byte array that is either malloc storage of its own or a view of external memory, told
 * apart by the owned flag. Growth of owned storage ends in ResizeStorage, which changes the
 * capacity but not the length; the callers set the length once it has succeeded.
 */
#include "core/mpegts/ap4bytestream/AP4_DataBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/mpegts/ap4bytestream/AP4_Results.h"

AP4_DataBuffer::AP4_DataBuffer() = default;

namespace {

// malloc that reports failure the way new does.
uint8_t* Allocate(uint32_t size) {
    if (size == 0)
        return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(block);
}

}  // namespace

AP4_DataBuffer::AP4_DataBuffer(const void* data, uint32_t size)
    : bytes(Allocate(size)), capacity(size), length(size) {
    // Null data still yields a buffer of the full length, its bytes unset until the caller fills
    // them.
    if (data != nullptr && size > 0)
        std::memcpy(bytes, data, size);
}

AP4_DataBuffer::~AP4_DataBuffer() {
    FreeStorage();
}

void AP4_DataBuffer::FreeStorage() {
    if (owned)
        std::free(bytes);
    bytes = nullptr;
}

void AP4_DataBuffer::SetBuffer(uint8_t* external, uint32_t newCapacity) {
    // Must run while the owned flag still describes the old storage; clearing the flag first would
    // leak an owned block.
    FreeStorage();
    owned = false;
    bytes = external;
    capacity = newCapacity;
    length = 0;
}

int32_t AP4_DataBuffer::GrowToLength(uint32_t newLength) {
    if (!owned)
        return ResultFailure;
    const int32_t result = ResizeStorage(newLength);
    if (result != ResultOk)
        return result;
    length = newLength;
    return ResultOk;
}

int32_t AP4_DataBuffer::AppendBytes(const void* source, uint32_t count) {
    if (source == nullptr || count == 0)
        return ResultOk;
    // Summed in 64 bits, since a 32-bit sum could wrap and pass the capacity check.
    const uint64_t newLength = uint64_t{length} + count;
    if (newLength > 0xFFFFFFFFu)
        return ResultFailure;  // would not fit the 32-bit length
    if (newLength > capacity) {
        if (!owned)
            return ResultFailure;
        const int32_t result = ResizeStorage(uint32_t(newLength));
        if (result != ResultOk)
            return result;
    }
    std::memcpy(bytes + length, source, count);
    length = uint32_t(newLength);
    return ResultOk;
}

int32_t AP4_DataBuffer::ResizeStorage(uint32_t newCapacity) {
    if (newCapacity < length)
        return ResultFailure;
    // A new capacity of 0 takes the other branch, where Allocate yields null, so realloc is never
    // asked for zero bytes.
    if (owned && bytes != nullptr && newCapacity > 0) {
        // Keeps the first min(capacity, newCapacity) >= length bytes.
        void* moved = std::realloc(bytes, newCapacity);
        // A failed realloc leaves the old block alive, and bytes still points to it when the
        // exception leaves.
        if (moved == nullptr)
            throw std::bad_alloc();
        bytes = static_cast<uint8_t*>(moved);
    } else {
        // Allocating before freeing keeps the buffer unchanged if this throws.
        uint8_t* fresh = Allocate(newCapacity);
        if (length > 0)
            std::memcpy(fresh, bytes, length);
        FreeStorage();
        owned = true;
        bytes = fresh;
    }
    capacity = newCapacity;
    return ResultOk;
}
