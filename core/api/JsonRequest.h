#pragma once

#include <cstdint>
#include <string>

#include "core/network/IHttpRequest.h"

// Largest request body that is read; a longer body counts as empty.
constexpr uint32_t kMaxRequestBody = 10240;

// Reads the "path" string member of the JSON object body (at most
// kMaxRequestBody bytes; the body stays in the request). Returns false when
// the body is too long, not JSON (trailing non-blank text included), not an
// object, has no "path" member or its value is not a string. With several
// "path" members the first counts; the value is taken up to its first NUL.
// Throws what the request object throws.
bool ReadPathParameter(Network::IHttpRequest& request, std::string* path);
