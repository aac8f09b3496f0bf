#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

#include "core/mpegts/ap4bytestream/AP4_Results.h"

// Reference-counted object: a new object holds one reference owned by its
// creator; Release at zero deletes it.
class AP4_Referenceable {
public:
    virtual ~AP4_Referenceable() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
};

// Releases instead of deleting, so a std::unique_ptr can hold the creator's reference.
struct AP4_Releaser {
    void operator()(AP4_Referenceable* object) const {
        if (object != nullptr)
            object->Release();
    }
};
template <class T>
using AP4_Ref = std::unique_ptr<T, AP4_Releaser>;

// Abstract byte stream the TS writer writes through. Every operation returns a
// result code (AP4_Results.h). Used by one thread at a time.
class AP4_ByteStream : public AP4_Referenceable {
public:
    // Reads up to `wanted` bytes; `read` receives the number read.
    virtual int32_t ReadSome(void* destination, uint32_t wanted, uint32_t& read) = 0;
    // Writes up to `offered` bytes; `written` receives the number written.
    virtual int32_t WriteSome(const void* source, uint32_t offered, uint32_t& written) = 0;
    virtual int32_t Seek(uint64_t position) = 0;
    virtual int32_t Tell(uint64_t& position) = 0;
    virtual int32_t GetSize(uint64_t& size) = 0;
    // Copies `count` bytes from the current position to `target`.
    virtual int32_t CopyToStream(AP4_ByteStream& target, uint64_t count) = 0;
    virtual int32_t Flush() = 0;
    // Places `count` bytes at the position for the caller to fill, as a write
    // of `count` bytes would, and advances past them; the pointer is valid
    // until the next write. Null, nothing changed, for a stream that cannot
    // (the default): the caller then writes through WriteAll.
    virtual uint8_t* WriteInPlace(uint32_t /*count*/) { return nullptr; }

    // Writes all `count` bytes through WriteSome: its first failure is returned
    // as is, a partial write of 0 bytes gives ResultNoProgress.
    // Inline: the muxer calls it twice for every 188-byte packet.
    int32_t WriteAll(const void* source, uint32_t count) {
        const uint8_t* next = static_cast<const uint8_t*>(source);
        while (count > 0) {
            uint32_t written = 0;
            const int32_t result = WriteSome(next, count, written);
            if (result != ResultOk)
                return result;
            if (written == 0)
                return ResultNoProgress;
            assert(written <= count && "bytes_written <= bytes_to_write");
            next += written;
            count -= written;
        }
        return ResultOk;
    }
};
