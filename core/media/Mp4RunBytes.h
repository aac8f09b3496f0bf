// RunBytes and RunStore: the bytes of runs of samples read straight from an
// MP4 file, and the blocks kept for the next runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/media/RefObj.h"
#include "core/platform/Mutex.h"

namespace Media {

// Blocks for runs of samples, kept for later runs: a block is reused, not
// allocated and paged in anew, for every run. Shared by the readers that take
// blocks from it and the runs they read, which may outlive them.
//
// Thread: every member may be called from any thread.
class RunStore {
public:
    // `blockSize`: the size of every block handed out and kept; at most
    // `maxKept` blocks are kept.
    RunStore(size_t blockSize, size_t maxKept) : blockSize(blockSize), maxKept(maxKept) {}
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    size_t BlockSize() const { return blockSize; }
    // A block of BlockSize() bytes, kept or new; null when out of memory.
    std::unique_ptr<uint8_t[]> Take() EXCLUDES(mutex);
    // Keeps `block` for a later Take, unless the store is full or closed.
    void Give(std::unique_ptr<uint8_t[]> block) EXCLUDES(mutex);
    // Frees the kept blocks and keeps none from now on.
    void Close() EXCLUDES(mutex);

private:
    const size_t blockSize;
    const size_t maxKept;
    Platform::Mutex mutex;
    std::vector<std::unique_ptr<uint8_t[]>> kept GUARDED_BY(mutex);
    bool closed GUARDED_BY(mutex) = false;
};

// The bytes of one run of samples read straight from the file, shared by the
// samples in it: each holds one reference on its run (see IndexedReader). The
// last reference gives the block back to its store, if it came from one.
class RunBytes : public RefObj {
public:
    // `store` may be null: the block is then freed with the run.
    RunBytes(std::unique_ptr<uint8_t[]> block, std::shared_ptr<RunStore> store)
        : block(std::move(block)), store(std::move(store)) {}
    ~RunBytes() override;

    uint8_t* Data() const { return block.get(); }

private:
    std::unique_ptr<uint8_t[]> block;
    const std::shared_ptr<RunStore> store;
};

}  // namespace Media
