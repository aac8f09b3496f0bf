// libevent's own messages come out as single lines of the program's output,
// never on standard error.

#include <event2/event.h>
#include <event2/util.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/network/LibeventLog.h"

namespace {

using Network::FormatLibeventLine;
using Network::RouteLibeventLog;

// Control bytes in a message must come out as \x and two hex digits, so the only real line feed is
// the one that ends the line: "two\nlines" is expected as two\x0alines. A null message gives the
// same line as an empty one would, the severity and a space.
TEST(LibeventLog, OneLinePerMessageWithItsSeverity) {
    const struct {
        int severity;
        const char* message;
        const char* line;
    } cases[] = {
        {EVENT_LOG_WARN, "Error from accept() call: Too many open files",
         "libevent [warn] Error from accept() call: Too many open files\n"},
        {EVENT_LOG_ERR, "evsig_init_: socketpair", "libevent [error] evsig_init_: socketpair\n"},
        {EVENT_LOG_MSG, "m", "libevent [msg] m\n"},
        {EVENT_LOG_DEBUG, "", "libevent [debug] \n"},
        {EVENT_LOG_WARN, "two\nlines\r\tand \x1b[31mcolour\x7f",
         "libevent [warn] two\\x0alines\\x0d\\x09and \\x1b[31mcolour\\x7f\n"},
        {EVENT_LOG_WARN, nullptr, "libevent [warn] \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.line, FormatLibeventLine(c.severity, c.message));
}

TEST(LibeventLog, WarningsGoToTheRoutedOutputNotToStandardError) {
    std::FILE* output = std::tmpfile();
    ASSERT_NE(nullptr, output);
    RouteLibeventLog(output);
    testing::internal::CaptureStderr();
    // A descriptor that does not exist: libevent warns about the failed fcntl.
    EXPECT_EQ(-1, evutil_make_socket_nonblocking(-1));
    const std::string errors = testing::internal::GetCapturedStderr();
    // Routing goes back to stdout before `output` is closed, so that no later message is written
    // to a closed stream.
    RouteLibeventLog(stdout);

    std::rewind(output);
    char text[512] = {};
    const size_t length = std::fread(text, 1, sizeof(text) - 1, output);
    std::fclose(output);
    const std::string line(text, length);
    EXPECT_EQ("", errors);
    EXPECT_EQ(0u, line.find("libevent [warn] fcntl(-1, F_GETFL)")) << line;
    // The first line feed must be the last byte, which proves a single line. With no output both
    // sides would be npos and agree; the check above catches that case.
    EXPECT_EQ(line.size() - 1, line.find('\n')) << line;
}

}  // namespace
