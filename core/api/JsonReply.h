#pragma once

#include <rapidjson/stringbuffer.h>

#include "core/media/DataBuffer.h"
#include "core/network/IHttpRequest.h"

// Content type of every JSON reply.
extern const char kJsonContentType[];  // "application/json;charset=UTF-8"

// The finished compact JSON text of `text` in a new DataBuffer.
DataBuffer ToDataBuffer(const rapidjson::StringBuffer& text);

// Sends `document` as the reply body with the JSON content type; the status
// stays as it is (200 by default). Throws what the request object throws.
void SendJsonReply(Network::IHttpRequest& request, const DataBuffer& document);
