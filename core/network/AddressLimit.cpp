/*
 * Counts open connections per client address in one mutex-guarded map. KeyOf turns a peer address
 * into a key, Acquire counts it up to the limit and Release counts it down. An entry is erased
 * when its count returns to zero, so the map does not keep addresses that have left.
 */
#include "core/network/AddressLimit.h"

#include <cstring>

#include "core/platform/Sockets.h"

namespace Network {

std::string AddressLimit::KeyOf(const sockaddr* address) {
    if (address == nullptr) {
        return std::string();
    }
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof(v4->sin_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        const auto* bytes = reinterpret_cast<const char*>(&v6->sin6_addr);
        // ::ffff:a.b.c.d is a.b.c.d, however the client reached the socket.
        static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        // The 4 bytes left equal the AF_INET key, so both forms share one count.
        if (std::memcmp(bytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
            return std::string(bytes + sizeof(kMappedPrefix), 4);
        }
        return std::string(bytes, sizeof(v6->sin6_addr));
    }
    return std::string();
}

bool AddressLimit::Acquire(const std::string& key) {
    if (key.empty()) {
        return true;
    }
    Platform::MutexLock lock(mutex);
    size_t& count = open[key];
    if (count >= maxPerAddress) {
        // Reached only with a limit of 0: operator[] has just inserted this entry.
        if (count == 0) {
            open.erase(key);
        }
        return false;
    }
    ++count;
    return true;
}

void AddressLimit::Release(const std::string& key) {
    if (key.empty()) {
        return;
    }
    Platform::MutexLock lock(mutex);
    auto found = open.find(key);
    if (found != open.end() && --found->second == 0) {
        open.erase(found);
    }
}

}  // namespace Network
