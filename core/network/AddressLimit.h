#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "core/platform/Mutex.h"

struct sockaddr;

namespace Network {

// How many connections each client address holds at once, over every worker
// of a server, bounded by `maxPerAddress`. An IPv4 address reached through
// an IPv4-mapped IPv6 address counts as that IPv4 address.
//
// Thread: any.
class AddressLimit {
public:
    explicit AddressLimit(size_t maxPerAddress) : maxPerAddress(maxPerAddress) {}
    AddressLimit(const AddressLimit&) = delete;
    AddressLimit& operator=(const AddressLimit&) = delete;

    // The key of a peer's address (its raw bytes); "" for a family other
    // than IPv4 and IPv6, or no address.
    static std::string KeyOf(const sockaddr* address);

    // Counts one more connection of `key`; false, counting nothing, when the
    // address holds maxPerAddress already. A "" key is never refused.
    bool Acquire(const std::string& key) EXCLUDES(mutex);
    // Counts one connection of `key` less; requires a successful Acquire.
    void Release(const std::string& key) EXCLUDES(mutex);

private:
    const size_t maxPerAddress;
    Platform::Mutex mutex;
    std::unordered_map<std::string, size_t> open GUARDED_BY(mutex);
};

}  // namespace Network
