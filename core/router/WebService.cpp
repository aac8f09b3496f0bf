#include "core/router/WebService.h"

void WebService::HandleRequest(std::shared_ptr<Network::IHttpRequest> /*request*/) {}
