#pragma once

#include <string>
#include <vector>

// Decides whether a request's Host header names this machine, so that a web
// page served under a foreign name that its owner points at this machine (DNS
// rebinding) is not same-origin with the server. Allowed, each with or without
// ":<port>", without regard to letter case and with or without one trailing
// dot on a name:
// - IP literals: dotted-decimal IPv4, IPv6 in brackets (any address: an
//   address cannot be rebound, and a browser sends a literal only when its
//   page was loaded from that very address);
// - "localhost";
// - the names given at construction (ForThisMachine: the machine's host name,
//   its first label, that label's ".local" multicast DNS form and its fully
//   qualified form, then the names the user adds).
// An empty or absent Host is refused: browsers always send one, and a reply
// built on it (the playlist address of getMediaInfo) would be unusable.
//
// Thread: immutable after construction, so Allows may run on any thread.
class HostCheck {
public:
    explicit HostCheck(const std::vector<std::string>& names);

    // The check for this machine: its host names as the system reports them
    // (see Platform::OwnHostNames) and `extraNames`.
    static HostCheck ForThisMachine(const std::vector<std::string>& extraNames);

    // True when `host` (a Host header's value) names this machine.
    bool Allows(const std::string& host) const;

private:
    std::vector<std::string> names;  // lower case, without a trailing dot
};
