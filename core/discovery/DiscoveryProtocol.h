#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the discovery responder accepts, prints and answers. Pure functions,
// so that the rules can be checked without sockets.
namespace Discovery {

// Longest datagram that is answered; longer ones are dropped unanswered.
constexpr size_t kMaxDatagramLength = 99;

// A datagram that begins with these bytes, sent from the machine itself,
// stops the responder after its reply.
constexpr char kTerminator[] = "terminator";
constexpr size_t kTerminatorLength = sizeof(kTerminator) - 1;

// True for 127.0.0.0/8. `address` is an IPv4 address in host byte order.
bool IsLoopbackAddress(uint32_t address);

// True for the addresses a discovery client on the local network can have:
// loopback (127/8), private (10/8, 172.16/12, 192.168/16), link-local
// (169.254/16) and shared address space (100.64/10). Replies go only to these,
// so that the responder cannot be used to reflect traffic at a third party.
bool IsLocalNetworkAddress(uint32_t address);

// True when the datagram is at least as long as kTerminator and begins with it.
bool IsTerminator(const char* data, size_t length);

// What the responder does with one received datagram.
struct DatagramAction {
    bool print = false;     // print its line
    bool answer = false;    // send the reply to the sender
    bool stopLoop = false;  // end the receive loop (after the reply)
};

// Decides for a datagram of `length` bytes (the received length; anything
// above kMaxDatagramLength means the datagram was too long) from the IPv4
// `sender` (host byte order): too long ones are dropped silently; others are
// printed, answered when the sender is on a local network, and a terminator
// from loopback stops the loop.
DatagramAction DecideDatagram(uint32_t sender, const char* data, size_t length);

// The datagram as one line of printable ASCII: bytes 0x20..0x7e are kept,
// every other byte (control characters, NUL, bytes >= 0x80) is written as
// \xNN with two lower-case hex digits, so that a datagram cannot move the
// cursor of a terminal or fake further output lines.
std::string EscapeDatagramText(const char* data, size_t length);

// The line printed for each datagram: "from <address>:UDP<port> : <text> \n",
// the text escaped as above.
std::string FormatDatagramLine(const std::string& address, uint16_t port, const char* data,
                               size_t length);

// The compact JSON reply, the HTTP port as a decimal string and the platform
// tag: {"port":"8064","system":"linux"} (no terminating NUL).
std::string BuildReply(uint16_t httpPort);

}  // namespace Discovery
