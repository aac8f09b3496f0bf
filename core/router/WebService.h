#pragma once

#include <memory>

#include "core/network/IHttpRequest.h"

// Route object for the first path component "web". No static files are
// served: the request keeps its defaults, so the answer is 200 with an empty
// body (plus what the dispatcher added).
class WebService {
public:
    void HandleRequest(std::shared_ptr<Network::IHttpRequest> request);
};
