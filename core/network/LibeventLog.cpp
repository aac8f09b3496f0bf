/*
 * Turns libevent's log callbacks into text lines on a stream that can be changed at run time.
 * RouteLibeventLog stores the stream and installs WriteLine, which has FormatLibeventLine build
 * the whole line before writing it.
 */
#include "core/network/LibeventLog.h"

#include <event2/event.h>

#include <atomic>

namespace Network {
namespace {

std::atomic<std::FILE*> logOutput{stdout};

const char* SeverityName(int severity) {
    switch (severity) {
        case EVENT_LOG_DEBUG:
            return "debug";
        case EVENT_LOG_MSG:
            return "msg";
        case EVENT_LOG_WARN:
            return "warn";
        default:
            return "error";
    }
}

void WriteLine(int severity, const char* message) {
    const std::string line = FormatLibeventLine(severity, message);
    std::FILE* output = logOutput.load();
    std::fwrite(line.data(), 1, line.size(), output);  // one call: lines never interleave
    // Flushed at once, since libevent may end the process right after a fatal message.
    std::fflush(output);
}

}  // namespace

std::string FormatLibeventLine(int severity, const char* message) {
    static const char kHex[] = "0123456789abcdef";
    std::string line = "libevent [";
    line += SeverityName(severity);
    line += "] ";
    for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are kept instead of comparing as negative and
        // being escaped.
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7F) {
            // A line feed, 0x0A, becomes \x0a: high digit 0, low digit 10.
            line += "\\x";
            line += kHex[byte >> 4];
            line += kHex[byte & 0xF];
        } else {
            line += char(byte);
        }
    }
    line += '\n';
    return line;
}

void RouteLibeventLog(std::FILE* output) {
    logOutput.store(output);
    event_set_log_callback(&WriteLine);
}

}  // namespace Network
