#pragma once

#include <cstdint>
#include <memory>

#include "core/api/SharedFolders.h"
#include "core/network/IHttpRequest.h"

// Route object for the first path component "system": the commands
// getSystemInfo (any method) and getDirectoryContent (POST with a JSON body
// naming "path"). Every refusal is a 404 with an empty body. Runs on the
// HTTP worker thread inside the dispatcher's lock; keeps no mutable state.
class SystemService {
public:
    // `port` is the HTTP port reported by getSystemInfo; getDirectoryContent
    // lists only what `shares` admits.
    explicit SystemService(uint16_t port = 8064, SharedFolders shares = SharedFolders());

    // Selects the command by the second path component (exact, case-sensitive;
    // further components and the query are ignored). Exceptions from the
    // request object or a command (a path that is not UTF-8) pass through.
    void HandleRequest(std::shared_ptr<Network::IHttpRequest> request);

private:
    void ServeDirectoryContent(Network::IHttpRequest& request, Network::RequestType type);

    const uint16_t port;
    const SharedFolders shares;
};
