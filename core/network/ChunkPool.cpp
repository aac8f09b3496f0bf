/*
 * Recycles reply buffers through a mutex-guarded stack: Give pushes an emptied buffer, Take pops
 * the newest, and Release drops them all.
 */
#include "core/network/ChunkPool.h"

#include <utility>

namespace Network {

BodyChunk ChunkPool::Take() {
    Platform::MutexLock lock(mutex);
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
    chunk.clear();
    Platform::MutexLock lock(mutex);
    if (kept.size() < kMaxKept) {
        kept.push_back(std::move(chunk));
    }
}

void ChunkPool::Release() {
    // Declared outside the locked block, so the buffers are freed after the mutex is unlocked and
    // other threads need not wait.
    std::vector<BodyChunk> dropped;
    {
        Platform::MutexLock lock(mutex);
        dropped.swap(kept);
    }
}

size_t ChunkPool::KeptCount() {
    Platform::MutexLock lock(mutex);
    return kept.size();
}

}  // namespace Network
