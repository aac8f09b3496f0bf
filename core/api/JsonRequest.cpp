#include "core/api/JsonRequest.h"

#include <rapidjson/document.h>

#include "core/media/DataBuffer.h"
#include "core/router/Keywords.h"

bool ReadPathParameter(Network::IHttpRequest& request, std::string* path) {
    DataBuffer body;
    const uint32_t size = request.GetContentSize();
    if (size > 0 && size <= kMaxRequestBody) {
        if (!body.Allocate(size))
            return false;
        request.GetContent(body.GetData(), size, false);
    }

    // The storage ends with a NUL byte, so the text ends at the body's end or
    // at its first NUL byte.
    rapidjson::Document document;
    document.Parse(body.GetData());
    if (document.HasParseError() || !document.IsObject())
        return false;
    const auto member = document.FindMember(kPath.c_str());
    if (member == document.MemberEnd() || !member->value.IsString())
        return false;
    *path = member->value.GetString();  // up to the first NUL character
    return true;
}
