/*
 * Repeats WriteSome on the unwritten rest of a block until all of it is placed or a call fails.
 */
#include "core/mpegts/ap4bytestream/AP4_ByteStream.h"

#include <cassert>

#include "core/mpegts/ap4bytestream/AP4_Results.h"

int32_t AP4_ByteStream::WriteAll(const void* source, uint32_t count) {
    const uint8_t* next = static_cast<const uint8_t*>(source);
    while (count > 0) {
        uint32_t written = 0;
        const int32_t result = WriteSome(next, count, written);
        if (result != ResultOk)
            return result;
        // Without this check a stream that accepts nothing yet reports success would loop forever.
        if (written == 0)
            return ResultNoProgress;
        assert(written <= count && "bytes_written <= bytes_to_write");
        next += written;
        count -= written;
    }
    return ResultOk;
}
