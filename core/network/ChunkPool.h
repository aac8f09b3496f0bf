#pragma once

#include <cstddef>
#include <vector>

#include "core/network/IResponseBody.h"
#include "core/platform/Mutex.h"

namespace Network {

// The buffers of reply pieces that have left for their sockets, kept for the
// next pieces. A piece is a few hundred KiB: taking a fresh buffer for each
// one costs the allocator's bookkeeping (a large block merges and splits the
// heap's free lists) and the first touch of its pages, for every piece of
// every segment.
//
// Thread: every member may be called from any thread.
class ChunkPool {
public:
    // Buffers kept at most, and the capacities worth keeping: a small piece
    // (a reply's head) costs little to allocate, a huge one too much to hold.
    static constexpr size_t kMaxKept = 16;
    static constexpr size_t kMinKeptCapacity = 64 * 1024;
    static constexpr size_t kMaxKeptCapacity = 2 * 1024 * 1024;

    ChunkPool() { kept.reserve(kMaxKept); }
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // An empty buffer: one kept before when there is one, else a new one.
    BodyChunk Take() EXCLUDES(mutex);
    // Keeps `chunk`'s storage for a later Take, unless the pool is full or
    // the buffer is too large to be worth holding; then it is freed.
    void Give(BodyChunk&& chunk) EXCLUDES(mutex);
    // Frees every kept buffer (the server has gone quiet).
    void Release() EXCLUDES(mutex);

    size_t KeptCount() EXCLUDES(mutex);

private:
    Platform::Mutex mutex;
    std::vector<BodyChunk> kept GUARDED_BY(mutex);
};

}  // namespace Network
