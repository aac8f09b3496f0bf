#pragma once

#include <cstdio>
#include <string>

namespace Network {

// Sends libevent's own messages (warnings such as a failed accept, and its
// last words before a fatal error) to `output` as single lines instead of
// letting libevent print them on standard error:
//   libevent [warn] Error from accept() call: Too many open files
// Severities are "debug", "msg", "warn" and "error"; bytes that would break
// the line (control characters) are written as \xNN. The setting is global to
// the process; a later call changes the output. Thread-safe.
void RouteLibeventLog(std::FILE* output = stdout);

// The line written for a message of libevent severity `severity` (its
// EVENT_LOG_* value), with the line feed.
std::string FormatLibeventLine(int severity, const char* message);

}  // namespace Network
