#pragma once

#include <cstddef>
#include <string>

// The session key of a media path: the MD5 digest (RFC 1321) of the path's
// bytes as 32 lower-case hexadecimal digits, in digest order. Two paths that
// differ in any byte (letter case, "/" against "\") give different keys.
std::string MakeSessionKey(const std::string& path);

constexpr size_t kSessionKeyLength = 32;
