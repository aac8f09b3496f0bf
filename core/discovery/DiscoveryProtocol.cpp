/*
 * Holds the decisions and texts of the discovery exchange, apart from any socket work. A
 * datagram's sender address and length decide whether it is printed, answered or ends the loop;
 * other functions format the log line and the JSON reply. Addresses are 32-bit values with the
 * first octet in the top byte.
 */
#include "core/discovery/DiscoveryProtocol.h"

#include "core/platform/Platform.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

namespace Discovery {
namespace {

// `base` must have all bits beyond the prefix clear, or Contains can never match.
struct Network {
    uint32_t base;
    int prefixLength;
};

constexpr uint32_t Ipv4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr Network kLoopback = {Ipv4(127, 0, 0, 0), 8};

constexpr Network kLocalNetworks[] = {
    kLoopback,
    {Ipv4(10, 0, 0, 0), 8},
    {Ipv4(172, 16, 0, 0), 12},
    {Ipv4(192, 168, 0, 0), 16},
    {Ipv4(169, 254, 0, 0), 16},
    {Ipv4(100, 64, 0, 0), 10},
};

bool Contains(const Network& network, uint32_t address) {
    const uint32_t mask = ~uint32_t{0} << (32 - network.prefixLength);
    return (address & mask) == network.base;
}

bool IsPrintable(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x7e;
}

}  // namespace

bool IsLoopbackAddress(uint32_t address) {
    return Contains(kLoopback, address);
}

bool IsLocalNetworkAddress(uint32_t address) {
    for (const Network& network : kLocalNetworks) {
        if (Contains(network, address)) {
            return true;
        }
    }
    return false;
}

bool IsTerminator(const char* data, size_t length) {
    // The length test comes first so that memcmp stays inside the datagram; bytes after the
    // terminator are ignored.
    return length >= kTerminatorLength && std::memcmp(data, kTerminator, kTerminatorLength) == 0;
}

DatagramAction DecideDatagram(uint32_t sender, const char* data, size_t length) {
    DatagramAction action;
    if (length > kMaxDatagramLength) {
        return action;
    }
    action.print = true;
    action.answer = IsLocalNetworkAddress(sender);
    // The terminator counts only from loopback; from another sender it is printed like other text.
    // Loopback is also in kLocalNetworks, so a stopping datagram has `answer` set too.
    action.stopLoop = IsLoopbackAddress(sender) && IsTerminator(data, length);
    return action;
}

std::string EscapeDatagramText(const char* data, size_t length) {
    static const char kHexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, because a negative char shifted right would index before kHexDigits. A newline
        // becomes \x0a, so it cannot break the log line.
        const auto byte = static_cast<unsigned char>(data[i]);
        if (IsPrintable(byte)) {
            text.push_back(static_cast<char>(byte));
        } else {
            text += "\\x";
            text.push_back(kHexDigits[byte >> 4]);
            text.push_back(kHexDigits[byte & 0x0f]);
        }
    }
    return text;
}

std::string FormatDatagramLine(const std::string& address, uint16_t port, const char* data,
                               size_t length) {
    return "from " + address + ":UDP" + std::to_string(port) + " : " +
           EscapeDatagramText(data, length) + " \n";
}

std::string BuildReply(uint16_t httpPort) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const std::string port = std::to_string(httpPort);
    writer.StartObject();
    writer.Key("port");
    writer.String(port.c_str(), static_cast<rapidjson::SizeType>(port.size()));
    writer.Key("system");
    writer.String(Platform::SystemTag());
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Discovery
