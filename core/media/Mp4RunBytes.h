// RunBytes and RunStore: the bytes of runs of samples read straight from an
// MP4 file, and the blocks kept for the next runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/media/RefObj.h"

namespace Media {

// The blocks of one packet source's runs, kept for its later runs: a block is
// reused, not allocated and paged in anew, for every run. Shared by the source
// and the runs it read, which may outlive it.
//
// Thread: every member may be called from any thread.
class RunStore {
public:
    // Blocks kept at most (a source has a few runs in use at a time).
    static constexpr size_t kMaxKept = 8;

    // `blockSize`: the size of every block handed out and kept.
    explicit RunStore(size_t blockSize) : blockSize(blockSize) {}
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    size_t BlockSize() const { return blockSize; }
    // A block of BlockSize() bytes, kept or new; null when out of memory.
    std::unique_ptr<uint8_t[]> Take();
    // Keeps `block` for a later Take, unless the store is full or closed.
    void Give(std::unique_ptr<uint8_t[]> block);
    // Frees the kept blocks and keeps none from now on (the source is gone).
    void Close();

private:
    const size_t blockSize;
    std::mutex mutex;  // guards `kept` and `closed`
    std::vector<std::unique_ptr<uint8_t[]>> kept;
    bool closed = false;
};

// The bytes of one run of samples read straight from the file, shared by the
// packets of its samples: such a packet holds one reference on its run (see
// PacketSource). The last reference gives the block back to its store, if
// it came from one.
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
