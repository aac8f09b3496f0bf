#pragma once

#include <memory>

#include "core/network/IHttpRequest.h"

// Route object for the first path component "web": the browser page that lists
// the server's folders and plays its MP4 files, made of the assets compiled
// into the program (WebAssets.h).
//
// GET /web answers 301 to /web/; GET /web/ and /web/index.html answer the
// page, GET /web/<asset name> the asset, each with its Content-Type, ETag and
// Cache-Control, and 304 with no body when If-None-Match names its ETag.
// Everything else, any other method, any other name below /web/, and names
// that try to climb out with "..", encoded or not, keeps the request's
// defaults: 200 with an empty body. Names are matched byte for byte, without
// decoding, so no request can reach anything but the compiled-in assets.
class WebService {
public:
    void HandleRequest(std::shared_ptr<Network::IHttpRequest> request);
};
