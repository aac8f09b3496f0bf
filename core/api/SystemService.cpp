/*
 * Answers the system commands over HTTP: it splits the request path, picks the command from the
 * second component and sends back a JSON document. System information is built from the stored
 * port, while a directory listing first takes its path from the request body and is then limited
 * by the stored shares.
 */
#include "core/api/SystemService.h"

#include <string>
#include <utility>
#include <vector>

#include "core/api/DirectoryListing.h"
#include "core/api/JsonReply.h"
#include "core/api/JsonRequest.h"
#include "core/api/SystemInfo.h"
#include "core/api/Version.h"
#include "core/router/RouteClassifier.h"

// In each initializer the outer name is the member and the inner one the parameter.
SystemService::SystemService(uint16_t port, SharedFolders shares)
    : port(port), shares(std::move(shares)) {}

void SystemService::HandleRequest(std::shared_ptr<Network::IHttpRequest> request) {
    const Network::RequestType type = request->GetRequestType();
    const std::vector<std::string> parts = SplitPath(request->GetPath());
    if (parts.size() < 2) {
        request->SetResponseCode(Network::kNotFoundCode);
        return;
    }
    switch (ClassifyRoute(parts[1])) {
        case GetSystemInfoRoute: {
            const SystemInfo info{kAppVersion, port};
            SendJsonReply(*request, info.WriteSystemInfo());
            return;
        }
        case GetDirectoryContent:
            ServeDirectoryContent(*request, type);
            return;
        default:
            request->SetResponseCode(Network::kNotFoundCode);
            return;
    }
}

void SystemService::ServeDirectoryContent(Network::IHttpRequest& request,
                                          Network::RequestType type) {
    std::string path;
    // The method is tested first, so the body is read only for a POST. An empty "path" string
    // still passes and lists the roots.
    if (type != Network::Post || !ReadPathParameter(request, &path)) {
        request.SetResponseCode(Network::kNotFoundCode);
        return;
    }
    // The listing is complete before sending begins, so an exception from ListDirectory leaves no
    // partial reply.
    SendJsonReply(request, ListDirectory(path, shares));
}
