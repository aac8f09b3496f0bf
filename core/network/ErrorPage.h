#pragma once

#include <string>

namespace Network {

// The text of an error reply for `code` with the message `what`: libevent
// takes it as the status line's reason phrase and as its HTML error body.
std::string ErrorPageText(int code, const std::string& what);

// ErrorPageText(500, "Internal error."), built before any request so that a
// reply to a failure to allocate needs no allocation of its own.
const char* InternalErrorPageText();

}  // namespace Network
