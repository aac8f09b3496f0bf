#pragma once

#include <cstdint>
#include <memory>

#include "core/network/IHttpRequest.h"

// Answers shared by playlists and segments.

// Status 200 with `size` bytes from `data` as the body, a "Server" header and
// the "Content-Type" that the extension of the request path maps to. The
// dispatcher has added a "Server" header already, so the answer carries two.
// `contentType`, when not null, is used instead.
void SendMediaResponse(const void* data, uint32_t size, Network::IHttpRequest& request,
                       const char* contentType = nullptr);

// The same answer with `body` as the body, produced while it is sent.
void SendMediaBody(std::unique_ptr<Network::IResponseBody> body, Network::IHttpRequest& request);

// Adds the "Server" header, then ends the request in the not-found failure:
// always throws HttpRequestException (404, "Could not find content for uri.").
[[noreturn]] void SendNotFound(Network::IHttpRequest& request);
