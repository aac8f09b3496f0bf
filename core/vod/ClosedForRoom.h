#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

// The keys of sessions that were closed to stay within a bound on what open
// sessions hold, each with its media path, so that the next request for one
// reopens it. Bounded by the number of keys and by their memory (keys, paths
// and a fixed cost per entry): beyond either, the entries remembered earliest
// go first. Entries do not age: they leave when taken, forgotten or pushed
// out. Not thread-safe; its owner serialises it.
class ClosedForRoom {
public:
    // What one entry costs beside the bytes of its key (held twice) and path:
    // the list and hash nodes, the strings' own fields, the hash bucket and
    // the allocator's headers of each block (about 220 bytes with glibc for a
    // 32-digit key), with room to spare.
    static constexpr uint64_t kEntryOverheadBytes = 256;

    // What an entry of a key and a path of these lengths costs.
    static constexpr uint64_t CostOf(size_t keyBytes, size_t pathBytes) {
        return 2 * uint64_t(keyBytes) + pathBytes + kEntryOverheadBytes;
    }

    ClosedForRoom(size_t maxKeys, uint64_t maxBytes) : maxKeys(maxKeys), maxBytes(maxBytes) {}

    // Remembers `path` under `key` as the newest entry (replacing an entry of
    // the same key), then drops the oldest entries beyond the bounds: an
    // entry larger than the memory bound alone is not kept.
    void Remember(const std::string& key, const std::string& path);
    // Moves the path under `key` into `path` and forgets the entry; false
    // (and `path` unchanged) when `key` is not held.
    bool Take(const std::string& key, std::string* path);
    void Forget(const std::string& key);

    bool Holds(const std::string& key) const { return index.count(key) != 0; }
    size_t Size() const { return index.size(); }
    uint64_t Bytes() const { return bytes; }

private:
    using Entry = std::pair<std::string, std::string>;  // key, path
    using Order = std::list<Entry>;                     // oldest first

    static uint64_t CostOf(const Entry& entry) {
        return CostOf(entry.first.size(), entry.second.size());
    }
    void Erase(Order::iterator entry);

    const size_t maxKeys;
    const uint64_t maxBytes;
    Order order;
    std::unordered_map<std::string, Order::iterator> index;
    uint64_t bytes = 0;
};
