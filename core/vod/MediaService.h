#pragma once

#include <memory>

#include "core/network/IHttpRequest.h"
#include "core/vod/QELVODManager.h"

// Route object for the first path component "media": /media/vod/... goes to
// the VOD manager, /media/getMediaInfo to ServeMediaInfo, /media/live/...
// answers 200 with an empty body, anything else 404 with an empty body.
class MediaService {
public:
    // `manager` is not owned and must outlive the service.
    explicit MediaService(QELVODManager* manager);

    void HandleRequest(std::shared_ptr<Network::IHttpRequest> request);

    // POST /media/getMediaInfo with {"path": "..."}: answers the session's
    // stream list for the request's Host header (200 with an empty body when
    // the file does not open); 404 with an empty body for another method or
    // a body without a string "path".
    void ServeMediaInfo(std::shared_ptr<Network::IHttpRequest> request);

private:
    QELVODManager* manager;
};
