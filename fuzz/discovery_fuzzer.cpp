// Fuzz target: one discovery datagram. The first four bytes are the sender's
// IPv4 address, the rest the datagram. The responder's decisions and the line
// it prints are checked: the line is one line of printable ASCII, datagrams
// over the limit are neither printed nor answered, replies go only to local
// senders, and only a terminator from loopback stops the responder.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/discovery/DiscoveryProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const uint32_t sender =
        uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    const char* datagram = reinterpret_cast<const char*>(data + 4);
    const size_t length = size - 4;

    const Discovery::DatagramAction action = Discovery::DecideDatagram(sender, datagram, length);
    if (length > Discovery::kMaxDatagramLength &&
        (action.print || action.answer || action.stopLoop))
        std::abort();
    if (action.answer && !Discovery::IsLocalNetworkAddress(sender))
        std::abort();
    if (action.stopLoop &&
        !(Discovery::IsLoopbackAddress(sender) && Discovery::IsTerminator(datagram, length)))
        std::abort();

    const std::string line = Discovery::FormatDatagramLine("10.0.0.1", 50000, datagram, length);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        std::abort();
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] < 0x20 || line[i] > 0x7E)
            std::abort();
    }
    if (Discovery::BuildReply(uint16_t(sender)).find('\0') != std::string::npos)
        std::abort();
    return 0;
}
