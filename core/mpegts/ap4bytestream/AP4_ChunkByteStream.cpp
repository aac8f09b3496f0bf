/*
 * Appends every write to the vector last set as target, growing it through the type-erased grow
 * pointer. The byte count runs on across targets and serves as both position and size.
 */
#include "core/mpegts/ap4bytestream/AP4_ChunkByteStream.h"

#include <cstring>

#include "core/mpegts/ap4bytestream/AP4_Results.h"

int32_t AP4_ChunkByteStream::ReadSome(void*, uint32_t, uint32_t& read) {
    read = 0;
    return ResultFailure;
}

int32_t AP4_ChunkByteStream::WriteSome(const void* source, uint32_t offered, uint32_t& count) {
    count = 0;
    if (target == nullptr)
        return ResultFailure;
    if (offered > 0)
        std::memcpy(grow(target, offered), source, offered);
    written += offered;
    count = offered;
    return ResultOk;
}

int32_t AP4_ChunkByteStream::Seek(uint64_t) {
    return ResultFailure;
}

int32_t AP4_ChunkByteStream::Tell(uint64_t& position) {
    position = written;
    return ResultOk;
}

int32_t AP4_ChunkByteStream::GetSize(uint64_t& size) {
    size = written;
    return ResultOk;
}

int32_t AP4_ChunkByteStream::CopyToStream(AP4_ByteStream&, uint64_t) {
    return ResultFailure;
}

int32_t AP4_ChunkByteStream::Flush() {
    return ResultOk;
}

uint8_t* AP4_ChunkByteStream::WriteInPlace(uint32_t count) {
    // Callers answer null by going through WriteAll, which then reports the failure.
    if (target == nullptr)
        return nullptr;
    // The pointer leads into the vector's own storage, which a later resize may move.
    uint8_t* place = grow(target, count);
    written += count;
    return place;
}
