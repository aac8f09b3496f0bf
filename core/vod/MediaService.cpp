/*
 * Picks a handler by the second path component and leaves all session work to the manager, for
 * playback requests and media info alike. Refusals only set a 404 code; a reply left untouched
 * keeps the request's defaults.
 */
#include "core/vod/MediaService.h"

#include <string>
#include <vector>

#include "core/api/JsonReply.h"
#include "core/api/JsonRequest.h"
#include "core/router/RouteClassifier.h"

namespace {
constexpr size_t kMinComponents = 2;
constexpr size_t kOperationComponent = 1;
constexpr char kHostHeader[] = "Host";
}  // namespace

MediaService::MediaService(QELVODManager* manager) : manager(manager) {}

void MediaService::HandleRequest(std::shared_ptr<Network::IHttpRequest> request) {
    const std::vector<std::string> parts = SplitPath(request->GetPath());
    // Guards the index below: "/media" has one part and stops here, while "/media/vod" has two and
    // gets its 404 from the manager for want of a key.
    if (parts.size() < kMinComponents) {
        request->SetResponseCode(Network::kNotFoundCode);
        return;
    }
    switch (ClassifyRoute(parts[kOperationComponent])) {
        case Vod:
            manager->HandleRequest(request);
            break;
        case GetMediaInfo:
            ServeMediaInfo(request);
            break;
        case Live:
            break;  // the defaults: 200, empty body
        default:
            request->SetResponseCode(Network::kNotFoundCode);
            break;
    }
}

void MediaService::ServeMediaInfo(std::shared_ptr<Network::IHttpRequest> request) {
    if (request->GetRequestType() != Network::Post) {
        request->SetResponseCode(Network::kNotFoundCode);
        return;
    }
    std::string path;
    if (!ReadPathParameter(*request, &path)) {
        request->SetResponseCode(Network::kNotFoundCode);
        return;
    }
    const std::string host = request->GetHeaderAttr(kHostHeader);
    // SessionUnavailable passes through to the caller, so a lack of resources is not answered like
    // a file that does not open.
    const DataBuffer reply = manager->OpenMedia(host, path);
    if (!reply.IsEmpty()) {
        SendJsonReply(*request, reply);
    }
}
