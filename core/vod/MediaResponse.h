#pragma once

#include <cstdint>
#include <memory>

#include "core/network/IHttpRequest.h"

// Answers shared by playlists and segments. The "Server" header is the
// dispatcher's (MediaServer::Dispatch puts it on every reply); none is added
// here, so that a reply carries one.

// Status 200 with `size` bytes from `data` as the body and the "Content-Type"
// that the extension of the request path maps to. `contentType`, when not
// null, is used instead.
void SendMediaResponse(const void* data, uint32_t size, Network::IHttpRequest& request,
                       const char* contentType = nullptr);

// The same answer with `body` as the body, produced while it is sent.
void SendMediaBody(std::unique_ptr<Network::IResponseBody> body, Network::IHttpRequest& request);

// Ends the request in the not-found failure: always throws HttpRequestException (404, "Could not
// find content for uri.").
[[noreturn]] void SendNotFound(Network::IHttpRequest& request);
