// RunStore and RunBytes: run blocks kept for reuse and shared by packets.
#include "core/media/Mp4RunBytes.h"

#include <new>
#include <utility>

namespace Media {

std::unique_ptr<uint8_t[]> RunStore::Take() {
    {
        Platform::MutexLock lock(mutex);
        if (!kept.empty()) {
            std::unique_ptr<uint8_t[]> block = std::move(kept.back());
            kept.pop_back();
            return block;
        }
    }
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[blockSize]);
}

void RunStore::Give(std::unique_ptr<uint8_t[]> block) {
    Platform::MutexLock lock(mutex);
    if (block && !closed && kept.size() < maxKept)
        kept.push_back(std::move(block));
    // Else freed on return, under the lock: a block's free is quick.
}

void RunStore::Close() {
    std::vector<std::unique_ptr<uint8_t[]>> dropped;
    {
        Platform::MutexLock lock(mutex);
        closed = true;
        dropped.swap(kept);
    }
}

RunBytes::~RunBytes() {
    if (store)
        store->Give(std::move(block));
}

}  // namespace Media
