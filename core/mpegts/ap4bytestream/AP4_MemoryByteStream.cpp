/*
 * Reads and writes an AP4_DataBuffer at one shared position. A write first makes room through
 * Grow, then extends the buffer's length if it ends past it, and only then copies. The buffer's
 * length is the stream size, so capacity gained by growing stays invisible to reads and seeks.
 */
#include "core/mpegts/ap4bytestream/AP4_MemoryByteStream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/mpegts/ap4bytestream/AP4_Results.h"

AP4_MemoryByteStream::AP4_MemoryByteStream(AP4_DataBuffer* buffer, bool ownsBuffer)
    : buffer(buffer), ownsBuffer(ownsBuffer) {}

AP4_MemoryByteStream::~AP4_MemoryByteStream() {
    if (ownsBuffer)
        delete buffer;
}

void AP4_MemoryByteStream::AddRef() {
    ++refCount;
}

void AP4_MemoryByteStream::Release() {
    // The object may be gone after this line, so nothing may touch a member behind it.
    if (--refCount == 0)
        delete this;
}

int32_t AP4_MemoryByteStream::ReadSome(void* destination, uint32_t wanted, uint32_t& read) {
    read = 0;
    if (wanted == 0)
        return ResultOk;
    const uint64_t length = buffer->GetDataSize();
    // Cuts the read to what is left: with 10 bytes stored and position 8, a request for 5 becomes
    // 2.
    if (position + wanted > length)
        wanted = uint32_t(length - position);
    if (wanted == 0)
        return ResultEndOfData;
    std::memcpy(destination, buffer->GetData() + position, wanted);
    position += wanted;
    read = wanted;
    return ResultOk;
}

int32_t AP4_MemoryByteStream::WriteSome(const void* source, uint32_t offered, uint32_t& written) {
    written = 0;
    if (offered == 0)
        return ResultOk;
    const uint64_t needed = position + offered;
    if (needed > kMaxSize)
        return ResultTooLarge;

    bool reduced = false;
    // Only when storage cannot grow is the write cut to the existing bytes. In an external buffer
    // with length and capacity 10, 5 bytes at position 8 need 13, so 2 are written and the length
    // stays 10. At position 10 nothing remains and the write ends in ResultEndOfData.
    if (needed > buffer->GetBufferSize() && !Grow(needed) && needed > buffer->GetDataSize()) {
        offered = uint32_t(buffer->GetDataSize() - position);
        reduced = true;
    }
    if (!reduced && needed > buffer->GetDataSize())
        buffer->SetLength(uint32_t(needed));
    if (offered == 0)
        return ResultEndOfData;

    // UseData is fetched only now because Grow may have moved the storage.
    std::memcpy(buffer->UseData() + position, source, offered);
    position += offered;
    written = offered;
    return ResultOk;
}

bool AP4_MemoryByteStream::Grow(uint64_t needed) {
    if (!buffer->IsOwned())
        return false;
    // From capacity 0 a 188-byte write reserves 1024 bytes, and the next growth gives 3072 unless
    // the write needs more. Both callers cap needed at 64 MiB, so the result fits 32 bits.
    const uint64_t doubled = 2 * uint64_t{buffer->GetBufferSize()} + kGrowthExtra;
    return buffer->ResizeStorage(uint32_t(std::max(doubled, needed))) == ResultOk;
}

uint8_t* AP4_MemoryByteStream::WriteInPlace(uint32_t count) {
    const uint64_t needed = position + count;
    if (count == 0 || needed > kMaxSize)
        return nullptr;
    // Unlike WriteSome, this never places a part: the caller is going to fill all count bytes.
    if (needed > buffer->GetBufferSize() && !Grow(needed))
        return nullptr;
    if (needed > buffer->GetDataSize())
        buffer->SetLength(uint32_t(needed));
    uint8_t* place = buffer->UseData() + position;
    position = needed;
    return place;
}

int32_t AP4_MemoryByteStream::Seek(uint64_t target) {
    // The end itself is a valid target, from which writes append.
    if (target > buffer->GetDataSize())
        return ResultFailure;
    position = target;
    return ResultOk;
}

int32_t AP4_MemoryByteStream::Tell(uint64_t& out) {
    out = position;
    return ResultOk;
}

int32_t AP4_MemoryByteStream::GetSize(uint64_t& size) {
    size = buffer->GetDataSize();
    return ResultOk;
}

int32_t AP4_MemoryByteStream::CopyToStream(AP4_ByteStream& target, uint64_t count) {
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[kCopyChunk]);
    while (count > 0) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(count, kCopyChunk));
        uint32_t read = 0;
        int32_t result = ReadSome(scratch.get(), chunk, read);
        if (result != ResultOk)
            return result;
        result = target.WriteAll(scratch.get(), read);
        if (result != ResultOk)
            return result;
        // Subtracts what was really read. With 100 bytes left and 150 asked for, the 100 reach the
        // target before the next read returns ResultEndOfData.
        count -= read;
    }
    return ResultOk;
}

int32_t AP4_MemoryByteStream::Flush() {
    return ResultOk;
}
