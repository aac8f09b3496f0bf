/*
 * Keeps entries in a list ordered by age, with a hash index of list iterators for lookup by key;
 * Erase updates list, index and byte count together.
 */
#include "core/vod/ClosedForRoom.h"

#include <iterator>

void ClosedForRoom::Remember(const std::string& key, const std::string& path) {
    Forget(key);
    order.emplace_back(key, path);
    index[key] = std::prev(order.end());
    bytes += CostOf(order.back());
    while (!order.empty() && (order.size() > maxKeys || bytes > maxBytes)) {
        Erase(order.begin());
    }
}

bool ClosedForRoom::Take(const std::string& key, std::string* path) {
    auto found = index.find(key);
    if (found == index.end()) {
        return false;
    }
    *path = found->second->second;
    Erase(found->second);
    return true;
}

void ClosedForRoom::Forget(const std::string& key) {
    auto found = index.find(key);
    if (found != index.end()) {
        Erase(found->second);
    }
}

void ClosedForRoom::Erase(Order::iterator entry) {
    // The cost and the key are read from the list node, so the node must be erased last.
    bytes -= CostOf(*entry);
    index.erase(entry->first);
    order.erase(entry);
}
