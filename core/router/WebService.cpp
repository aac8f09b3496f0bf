#include "core/router/WebService.h"

#include <cstring>
#include <string>

#include "core/network/EntityTag.h"
#include "core/router/WebAssets.h"

namespace {

const char kRoutePath[] = "/web";
const char kAssetPrefix[] = "/web/";
const char kPageName[] = "index.html";

const int kMovedPermanently = 301;
const int kNotModified = 304;

struct AssetType {
    const char* extension;
    const char* contentType;
};

const AssetType kAssetTypes[] = {
    {".html", "text/html; charset=utf-8"},     {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"}, {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
};

// The page is checked again on every load (an If-None-Match answered with 304
// when unchanged). Every other asset is named by the page with a version of
// the whole asset set, so a browser may keep it as long as it likes.
const char kPageCaching[] = "no-cache";
const char kAssetCaching[] = "public, max-age=31536000, immutable";

// The page loads only its own assets and talks only to this server; hls.js
// feeds the video element through blob: URLs and runs its worker from one.
const char kContentSecurityPolicy[] =
    "default-src 'self'; media-src 'self' blob:; worker-src 'self' blob:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const WebAsset* FindAsset(const std::string& name) {
    for (std::size_t i = 0; i < kWebAssetCount; ++i) {
        if (name == kWebAssets[i].name)
            return &kWebAssets[i];
    }
    return nullptr;
}

const char* ContentTypeOf(const std::string& name) {
    for (const AssetType& type : kAssetTypes) {
        const std::size_t length = std::strlen(type.extension);
        if (name.size() >= length &&
            name.compare(name.size() - length, length, type.extension) == 0)
            return type.contentType;
    }
    return "application/octet-stream";
}

}  // namespace

void WebService::HandleRequest(std::shared_ptr<Network::IHttpRequest> request) {
    if (request->GetRequestType() != Network::Get)
        return;
    const std::string path = request->GetPath();
    if (path == kRoutePath) {
        // Relative links of the page resolve below /web/ only with the slash.
        request->SetResponseCode(kMovedPermanently);
        request->SetResponseAttr("Location", kAssetPrefix);
        return;
    }
    const std::size_t prefixLength = std::strlen(kAssetPrefix);
    if (path.compare(0, prefixLength, kAssetPrefix) != 0)
        return;
    std::string name = path.substr(prefixLength);
    if (name.empty())
        name = kPageName;
    const WebAsset* asset = FindAsset(name);
    if (!asset)
        return;

    request->SetResponseAttr("ETag", asset->etag);
    request->SetResponseAttr("Cache-Control", name == kPageName ? kPageCaching : kAssetCaching);
    if (Network::IfNoneMatchNames(request->GetHeaderAttr("If-None-Match"), asset->etag)) {
        request->SetResponseCode(kNotModified);
        return;
    }
    request->SetResponseAttr("Content-Type", ContentTypeOf(name));
    request->SetResponseAttr("X-Content-Type-Options", "nosniff");
    if (name == kPageName)
        request->SetResponseAttr("Content-Security-Policy", kContentSecurityPolicy);
    request->SetResponseBuf(asset->data, static_cast<uint32_t>(asset->size));
}
