/*
 * Recycles byte buffers across threads through a mutex-guarded stack: Give pushes, Take pops the
 * newest, Release empties it.
 */
#include "core/network/ChunkPool.h"

#include <utility>

namespace Network {

BodyChunk ChunkPool::Take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.empty()) {
        return BodyChunk();
    }
    BodyChunk chunk = std::move(kept.back());
    kept.pop_back();
    return chunk;
}

void ChunkPool::Give(BodyChunk&& chunk) {
    // A buffer not kept stays with the caller, who frees it outside the lock.
    if (chunk.capacity() < kMinKeptCapacity || chunk.capacity() > kMaxKeptCapacity) {
        return;
    }
    // Drops the bytes but not the capacity, so a later Take returns an empty buffer with storage
    // ready.
    chunk.clear();
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() < kMaxKept) {
        kept.push_back(std::move(chunk));
    }
}

void ChunkPool::Release() {
    // Outlives the locked scope below, so the buffers are freed after the mutex is released.
    std::vector<BodyChunk> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(kept);
    }
}

size_t ChunkPool::KeptCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return kept.size();
}

}  // namespace Network
