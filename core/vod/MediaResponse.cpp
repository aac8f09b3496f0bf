/*
 * Fills in the reply on the request object: a content type first, then a body that is either a
 * ready buffer or an object handed over. The not-found path leaves by exception instead.
 */
#include "core/vod/MediaResponse.h"

#include <utility>

#include "core/router/MimeTypes.h"

namespace {
constexpr char kContentTypeHeader[] = "Content-Type";
}  // namespace

void SendMediaResponse(const void* data, uint32_t size, Network::IHttpRequest& request,
                       const char* contentType) {
    request.SetResponseAttr(kContentTypeHeader,
                            contentType != nullptr ? contentType : GetMimeType(request.GetPath()));
    request.SetResponseBuf(data, size);
}

void SendMediaBody(std::unique_ptr<Network::IResponseBody> body, Network::IHttpRequest& request) {
    request.SetResponseAttr(kContentTypeHeader, GetMimeType(request.GetPath()));
    request.SetResponseBody(std::move(body));
}

void SendNotFound(Network::IHttpRequest& request) {
    // Should this call return after all, the throw below still keeps the [[noreturn]] promise.
    request.SetResponseNotFound();
    // The compiler cannot see that the virtual call never returns.
    throw Network::HttpRequestException(Network::kNotFoundMessage, Network::kNotFoundCode);
}
