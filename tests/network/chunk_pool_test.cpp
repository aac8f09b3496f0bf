#include "core/network/ChunkPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using Network::BodyChunk;
using Network::ChunkPool;

BodyChunk WithCapacity(size_t capacity) {
    BodyChunk chunk;
    chunk.reserve(capacity);
    chunk.resize(capacity / 2);
    return chunk;
}

// A piece's buffer given back is the next one taken: same storage, empty, and
// its capacity kept, so the next piece is made without allocating.
TEST(ChunkPool, TakeReusesTheStorageOfAGivenBuffer) {
    ChunkPool pool;
    EXPECT_EQ(pool.Take().capacity(), 0u);

    BodyChunk given = WithCapacity(256 * 1024);
    const uint8_t* storage = given.data();
    pool.Give(std::move(given));
    BodyChunk taken = pool.Take();
    EXPECT_EQ(taken.data(), storage);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(taken.capacity(), 256u * 1024);
    EXPECT_EQ(pool.KeptCount(), 0u);
}

// Only buffers worth keeping are kept: not a small head, not a huge piece.
TEST(ChunkPool, KeepsOnlyBuffersOfUsefulSize) {
    const struct {
        size_t capacity;
        bool kept;
    } cases[] = {
        {0, false},
        {4 * 1024, false},
        {ChunkPool::kMinKeptCapacity, true},
        {ChunkPool::kMaxKeptCapacity, true},
        {ChunkPool::kMaxKeptCapacity + 1, false},
    };
    for (const auto& c : cases) {
        ChunkPool pool;
        pool.Give(WithCapacity(c.capacity));
        EXPECT_EQ(pool.KeptCount(), c.kept ? 1u : 0u) << "capacity " << c.capacity;
    }
}

// The pool holds a bounded number of buffers, and Release (the server gone
// quiet) frees them all.
TEST(ChunkPool, HoldsABoundedNumberUntilReleased) {
    ChunkPool pool;
    for (size_t i = 0; i < ChunkPool::kMaxKept + 5; ++i) {
        pool.Give(WithCapacity(128 * 1024));
    }
    EXPECT_EQ(pool.KeptCount(), ChunkPool::kMaxKept);
    pool.Release();
    EXPECT_EQ(pool.KeptCount(), 0u);
    EXPECT_EQ(pool.Take().capacity(), 0u);
}

// Producers take and connections give back from different threads.
TEST(ChunkPool, TakesAndGivesFromManyThreads) {
    ChunkPool pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool] {
            for (int i = 0; i < 2000; ++i) {
                BodyChunk chunk = pool.Take();
                chunk.resize(100 * 1024, uint8_t(i));
                pool.Give(std::move(chunk));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GE(pool.KeptCount(), 1u);
    EXPECT_LE(pool.KeptCount(), 4u);
}

}  // namespace
