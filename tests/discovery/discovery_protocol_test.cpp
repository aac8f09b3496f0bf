/*
 * Checks the discovery rules as plain function calls, without opening a socket: which addresses
 * count as local, what to do with a datagram, and how printed lines and replies are built. Three
 * of the tests walk a table of cases and add the failing input or expected text to the message.
 * Addresses are written as dotted text and turned into host-order integers before they reach the
 * code under test.
 */
#include "core/discovery/DiscoveryProtocol.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSockets.h"

namespace {

uint32_t Address(const char* dotted) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
    return ntohl(address.s_addr);
}

TEST(DiscoveryProtocolTest, LocalNetworkAddresses) {
    struct {
        const char* address;
        bool loopback;
        bool local;
    } cases[] = {
        {"127.0.0.1", true, true},         {"127.255.255.255", true, true},
        {"126.255.255.255", false, false}, {"128.0.0.0", false, false},
        {"10.0.0.0", false, true},         {"10.255.255.255", false, true},
        {"9.255.255.255", false, false},   {"11.0.0.0", false, false},
        {"172.16.0.0", false, true},       {"172.31.255.255", false, true},
        {"172.15.255.255", false, false},  {"172.32.0.0", false, false},
        {"192.168.0.0", false, true},      {"192.168.255.255", false, true},
        {"192.167.255.255", false, false}, {"192.169.0.0", false, false},
        {"169.254.0.0", false, true},      {"169.254.255.255", false, true},
        {"169.253.255.255", false, false}, {"169.255.0.0", false, false},
        {"100.64.0.0", false, true},       {"100.127.255.255", false, true},
        {"100.63.255.255", false, false},  {"100.128.0.0", false, false},
        {"0.0.0.0", false, false},         {"8.8.8.8", false, false},
        {"192.0.2.2", false, false},       {"224.0.0.1", false, false},
        {"255.255.255.255", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Discovery::IsLoopbackAddress(Address(c.address)), c.loopback) << c.address;
        EXPECT_EQ(Discovery::IsLocalNetworkAddress(Address(c.address)), c.local) << c.address;
    }
}

TEST(DiscoveryProtocolTest, DecideDatagram) {
    const std::string hundred(100, 'a');
    // The ten letters plus 90 marks make exactly 100 bytes, so the text begins with the stop word
    // but is over the limit. The length rule has to win: no line, no reply, no stop.
    const std::string longTerminator = "terminator" + std::string(90, '!');
    // The rows build on each other: a text under 100 bytes is printed, a local sender is also
    // answered, and only a loopback sender whose text begins with lower-case "terminator" also
    // stops the loop.
    struct {
        const char* sender;
        std::string text;
        bool print;
        bool answer;
        bool stop;
    } cases[] = {
        {"127.0.0.1", "hello", true, true, false},
        {"192.168.1.20", "hello", true, true, false},
        {"8.8.8.8", "hello", true, false, false},  // printed, never reflected
        {"127.0.0.1", "", true, true, false},
        {"127.0.0.1", std::string(99, 'x'), true, true, false},
        {"127.0.0.1", hundred, false, false, false},
        {"127.0.0.1", "term", true, true, false},
        {"127.0.0.1", "terminato", true, true, false},
        {"127.0.0.1", "terminator", true, true, true},
        {"127.0.0.1", "terminator-now", true, true, true},
        {"127.8.9.10", "terminator", true, true, true},
        {"127.0.0.1", "Terminator", true, true, false},
        {"127.0.0.1", longTerminator, false, false, false},
        {"192.168.1.20", "terminator-now", true, true, false},  // LAN peers cannot stop it
        {"10.1.2.3", "terminator", true, true, false},
        {"8.8.8.8", "terminator", true, false, false},
    };
    for (const auto& c : cases) {
        // The length travels with the pointer, so the text is not taken to end at a zero byte.
        const Discovery::DatagramAction action =
            Discovery::DecideDatagram(Address(c.sender), c.text.data(), c.text.size());
        const std::string label = std::string(c.sender) + " \"" + c.text + "\"";
        EXPECT_EQ(action.print, c.print) << label;
        EXPECT_EQ(action.answer, c.answer) << label;
        EXPECT_EQ(action.stopLoop, c.stop) << label;
    }
}

TEST(DiscoveryProtocolTest, EscapesNonPrintableBytes) {
    struct {
        // A std::string, so that a case can hold a zero byte; the escaped result never contains
        // one and fits a plain literal.
        std::string in;
        const char* want;
    } cases[] = {
        {"hello", "hello"},
        {"", ""},
        {" ~!\"\\%s{}", " ~!\"\\%s{}"},  // printable ASCII passes unchanged
        {"\x1b[2J", "\\x1b[2J"},
        {"a\nfrom 1.2.3.4:UDP1 : b", "a\\x0afrom 1.2.3.4:UDP1 : b"},
        {"\r\t\x7f", "\\x0d\\x09\\x7f"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\xc3\xa9\x9b\xff", "\\xc3\\xa9\\x9b\\xff"},
    };
    // A backslash passes through unchanged, so escaping cannot be undone: a sender's literal
    // "\x0a" prints the same as a real newline. Bytes above ASCII are escaped one by one, even
    // when they form a valid UTF-8 character.
    for (const auto& c : cases) {
        EXPECT_EQ(Discovery::EscapeDatagramText(c.in.data(), c.in.size()), c.want) << c.want;
    }
}

TEST(DiscoveryProtocolTest, FormatsOneLinePerDatagram) {
    EXPECT_EQ(Discovery::FormatDatagramLine("192.168.1.20", 50000, "hello", 5),
              "from 192.168.1.20:UDP50000 : hello \n");
    // With an empty text, the space after the colon and the one before the newline stand side by
    // side.
    EXPECT_EQ(Discovery::FormatDatagramLine("127.0.0.1", 1, "", 0), "from 127.0.0.1:UDP1 :  \n");
    // The length 3 counts the raw bytes; the newline grows to four characters, so six are printed.
    EXPECT_EQ(Discovery::FormatDatagramLine("127.0.0.1", 65535, "x\ny", 3),
              "from 127.0.0.1:UDP65535 : x\\x0ay \n");
}

TEST(DiscoveryProtocolTest, ReplyIsCompactJsonWithPortAsString) {
    const std::string system = TestSockets::kSystemTag;
    // Whole strings are compared, so the order of the keys, the missing spaces and the quotes
    // around the number are all fixed. 0 and 65535 cover both ends of the port range.
    EXPECT_EQ(Discovery::BuildReply(8064), R"({"port":"8064","system":")" + system + R"("})");
    EXPECT_EQ(Discovery::BuildReply(0), R"({"port":"0","system":")" + system + R"("})");
    EXPECT_EQ(Discovery::BuildReply(65535), R"({"port":"65535","system":")" + system + R"("})");
}

}  // namespace
