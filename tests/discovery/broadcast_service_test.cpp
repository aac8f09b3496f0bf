/*
 * Drives the UDP discovery responder through real loopback sockets and checks its replies, its
 * printed lines and its shutdown. The fixture starts a service that prints to a temporary file,
 * and a client socket sends datagrams to the port it reports. Tests that check the output first
 * wait for the reply, which shows that the datagram was received, and only then stop the service
 * and compare the file. The lifecycle tests at the end build services directly to cover a taken
 * port, a stop before any start, and destruction while listening.
 */
#include "core/discovery/QelBroadcastService.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSockets.h"

namespace {

// The quoted 8064 has to match the second constructor argument that SetUp passes to the service.
const std::string kReply =
    std::string(R"({"port":"8064","system":")") + TestSockets::kSystemTag + R"("})";

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A UDP socket on 127.0.0.1 with a free port, closed on destruction.
class Client {
public:
    Client() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address = Loopback(0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        // After a bind to port 0 only the socket knows which port the system chose. Line needs
        // that number for the expected text.
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Client() { TestSockets::Close(fd); }

    void Send(uint16_t to, const std::string& bytes) const {
        const sockaddr_in address = Loopback(to);
        // A fatal failure here leaves only Send, not the calling test, which then goes on to its
        // own checks.
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next datagram, or nothing when none arrives within `milliseconds`.
    // Sets `from` to its sender's port.
    std::optional<std::string> Receive(int milliseconds, uint16_t* from = nullptr) const {
        // The timeout stays on the socket, so each call sets its own before the blocking read.
        TestSockets::SetTimeouts(fd, milliseconds);
        char buffer[2048];
        sockaddr_in sender{};
        socklen_t length = sizeof(sender);
        const auto received =
            recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &length);
        // Only a negative result means nothing came. A zero-length datagram yields 0 and is
        // returned as an empty string, not as nullopt.
        if (received < 0) {
            return std::nullopt;
        }
        if (from != nullptr) {
            *from = ntohs(sender.sin_port);
        }
        return std::string(buffer, static_cast<size_t>(received));
    }

    // Datagrams already queued, without waiting.
    int CountPending() const {
        int count = 0;
        char buffer[2048];
        // A result of 0 still counts, so an empty datagram is not mistaken for an empty queue.
        while (TestSockets::ReceiveQueued(fd, buffer, sizeof(buffer)) >= 0) {
            ++count;
        }
        return count;
    }

    int fd;
    uint16_t port = 0;
};

// Replies on loopback arrive at once; this bound only keeps a broken service
// from hanging the test.
constexpr int kReplyWaitMs = 5000;
// How long a test waits to be sure that no reply comes.
constexpr int kSilenceWaitMs = 300;

class BroadcastServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        output = std::tmpfile();
        ASSERT_NE(output, nullptr);
        service = std::make_unique<QelBroadcastService>(0, 8064, output);
        service->Start();
        port = service->WaitUntilListening();
        // Port 0 means that the service is not listening. A fatal failure in SetUp makes
        // GoogleTest skip the test body.
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        // The service has to go before the file is closed, because its receive thread may still be
        // printing to it.
        service.reset();
        std::fclose(output);
    }

    // Everything printed so far; stops the service first so that the
    // receive thread no longer writes.
    std::string StopAndReadOutput() {
        service->Stop();
        // Writer and reader share one FILE and its position, which stands at the end after
        // printing. C also requires a repositioning call between writing and reading the same
        // stream.
        std::rewind(output);
        std::string text;
        char chunk[512];
        size_t read;
        while ((read = std::fread(chunk, 1, sizeof(chunk), output)) > 0) {
            text.append(chunk, read);
        }
        return text;
    }

    std::string Line(const std::string& text) const {
        return "from 127.0.0.1:UDP" + std::to_string(client.port) + " : " + text + " \n";
    }

    std::FILE* output = nullptr;
    std::unique_ptr<QelBroadcastService> service;
    uint16_t port = 0;
    Client client;
};

TEST_F(BroadcastServiceTest, AnswersTheSenderAndPrintsOneLine) {
    client.Send(port, "hello");
    uint16_t from = 0;
    EXPECT_EQ(client.Receive(kReplyWaitMs, &from), kReply);
    // A reply sent through some other socket would show a different source port here.
    EXPECT_EQ(from, port);
    EXPECT_EQ(StopAndReadOutput(), Line("hello"));
}

TEST_F(BroadcastServiceTest, AnswersDatagramsUpTo99Bytes) {
    // 99 is the longest accepted length, and 0 checks that an empty datagram still gets a reply
    // and a line. Waiting for each reply before the next send keeps the exchanges apart.
    for (size_t length : {0, 1, 98, 99}) {
        client.Send(port, std::string(length, 'a'));
        EXPECT_EQ(client.Receive(kReplyWaitMs), kReply) << length;
    }
    EXPECT_EQ(StopAndReadOutput(),
              Line("") + Line("a") + Line(std::string(98, 'a')) + Line(std::string(99, 'a')));
}

TEST_F(BroadcastServiceTest, DropsDatagramsOf100BytesOrMore) {
    // 100 is the first length to be dropped. 65000 stays below the 65507 bytes that a UDP datagram
    // can carry over IPv4.
    for (size_t length : {100, 101, 4096, 65000}) {
        client.Send(port, std::string(length, 'b'));
    }
    // Datagrams on loopback stay in order: once the probe is answered, the
    // long ones before it have been handled.
    client.Send(port, "probe");
    EXPECT_EQ(client.Receive(kReplyWaitMs), kReply);
    EXPECT_EQ(StopAndReadOutput(), Line("probe"));
    // The probe's reply is already consumed and the service is stopped, so any datagram left here
    // would be an answer to one of the long ones.
    EXPECT_EQ(client.CountPending(), 0);
}

// Both words are incomplete beginnings of "terminator". The answered "hello" at the end proves
// that the loop is still running.
TEST_F(BroadcastServiceTest, ShortTermDoesNotStop) {
    client.Send(port, "term");
    EXPECT_EQ(client.Receive(kReplyWaitMs), kReply);
    client.Send(port, "terminato");
    EXPECT_EQ(client.Receive(kReplyWaitMs), kReply);
    client.Send(port, "hello");
    EXPECT_EQ(client.Receive(kReplyWaitMs), kReply);
    EXPECT_EQ(StopAndReadOutput(), Line("term") + Line("terminato") + Line("hello"));
}

TEST_F(BroadcastServiceTest, TerminatorFromLoopbackIsAnsweredOnceThenSilence) {
    // The suffix shows that the text only has to begin with the stop word. The reply is still sent
    // before the loop ends.
    client.Send(port, "terminator-now");
    EXPECT_EQ(client.Receive(kReplyWaitMs), kReply);
    client.Send(port, "hello");
    EXPECT_EQ(client.Receive(kSilenceWaitMs), std::nullopt);

    // The socket stays bound after the loop ended, until Stop closes it.
    sockaddr_in address = Loopback(port);
    const TestSockets::SocketHandle probe = socket(AF_INET, SOCK_DGRAM, 0);
    const int bound = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Read straight after bind, because a later socket or library call could overwrite the error
    // code.
    const int bindError = TestSockets::LastError();
    EXPECT_NE(bound, 0);
    EXPECT_EQ(bindError, TestSockets::kAddressInUse);

    EXPECT_EQ(StopAndReadOutput(), Line("terminator-now"));
    // The same probe socket can now take the port, which shows that Stop released it.
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    TestSockets::Close(probe);
}

TEST_F(BroadcastServiceTest, PrintsControlBytesEscaped) {
    const char bytes[] = "\x1b[2J\nfrom 6.6.6.6:UDP1 : x\r\0\xff";
    // The explicit length keeps the embedded zero byte and drops only the one that ends the
    // literal. Built from the pointer alone, the string would stop before the last two bytes.
    const std::string datagram(bytes, sizeof(bytes) - 1);
    client.Send(port, datagram);
    EXPECT_EQ(client.Receive(kReplyWaitMs), kReply);
    // Printed raw, the newline would begin a second line that looks like another sender's entry.
    EXPECT_EQ(StopAndReadOutput(), Line("\\x1b[2J\\x0afrom 6.6.6.6:UDP1 : x\\x0d\\x00\\xff"));
}

TEST_F(BroadcastServiceTest, StopIsIdempotentAndNothingRestarts) {
    client.Send(port, "hello");
    EXPECT_EQ(client.Receive(kReplyWaitMs), kReply);
    service->Stop();
    service->Stop();
    // Start after Stop must have no effect, so the datagram sent to the old port stays unanswered.
    service->Start();
    client.Send(port, "hello");
    EXPECT_EQ(client.Receive(kSilenceWaitMs), std::nullopt);
}

TEST(BroadcastServiceLifecycleTest, SecondServiceOnATakenPortStaysSilent) {
    QelBroadcastService first(0, 8064, stdout);
    first.Start();
    const uint16_t port = first.WaitUntilListening();
    ASSERT_NE(port, 0);

    // Advertises 9000 instead of 8064, so an answer from this service would differ from kReply.
    QelBroadcastService second(port, 9000, stdout);
    second.Start();
    // The failed start must be reported as 0 instead of leaving the caller waiting.
    EXPECT_EQ(second.WaitUntilListening(), 0);

    Client client;
    client.Send(port, "hello");
    EXPECT_EQ(client.Receive(kReplyWaitMs), kReply);  // the first one answers
    // A second wait catches an extra reply that the first Receive would have left in the queue.
    EXPECT_EQ(client.Receive(kSilenceWaitMs), std::nullopt);
}

TEST(BroadcastServiceLifecycleTest, StopWithoutStartAndDestroyWhileListening) {
    {
        QelBroadcastService idle(0, 8064, stdout);
        EXPECT_EQ(idle.WaitUntilListening(), 0);
        idle.Stop();
        idle.Start();  // stopped services do not start
        EXPECT_EQ(idle.WaitUntilListening(), 0);
    }
    {
        QelBroadcastService running(0, 8064, stdout);
        running.Start();
        // Waiting for the port ensures that the destructor meets a service that is already
        // listening.
        EXPECT_NE(running.WaitUntilListening(), 0);
    }  // the destructor ends the loop and joins
}

}  // namespace
