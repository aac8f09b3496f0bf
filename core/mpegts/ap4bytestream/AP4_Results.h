#pragma once

#include <cstdint>

// Result codes of the byte streams, the data buffer and the TS writer. Zero is
// success; every other value is a failure.
constexpr int32_t ResultOk = 0;
constexpr int32_t ResultFailure =
    -1;  // buffer not owned and too small, bad seek, shrink below content
constexpr int32_t ResultEndOfData = -7;    // read at the end; write that cannot place a single byte
constexpr int32_t ResultTooLarge = -12;    // write that would take a memory stream past its cap
constexpr int32_t ResultNoProgress = -13;  // WriteAll got a partial write of 0 bytes
constexpr int32_t ResultNoStreams = -14;  // PMT requested while the writer has no elementary stream
