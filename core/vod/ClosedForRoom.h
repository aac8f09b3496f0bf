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
    // the list and hash nodes and the strings' own fields, about.
    static constexpr uint64_t kEntryOverheadBytes = 128;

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

    static uint64_t CostOf(const Entry& entry);
    void Erase(Order::iterator entry);

    const size_t maxKeys;
    const uint64_t maxBytes;
    Order order;
    std::unordered_map<std::string, Order::iterator> index;
    uint64_t bytes = 0;
};
