/*
 * Copies finished rapidjson text into a DataBuffer of its own and hands such a buffer to a request
 * as body, then labels it JSON.
 */
#include "core/api/JsonReply.h"

const char kJsonContentType[] = "application/json;charset=UTF-8";

DataBuffer ToDataBuffer(const rapidjson::StringBuffer& text) {
    DataBuffer buffer;
    buffer.Append(text.GetString(), uint32_t(text.GetSize()));
    return buffer;
}

void SendJsonReply(Network::IHttpRequest& request, const DataBuffer& document) {
    request.SetResponseBuf(document.GetData(), document.GetSize());
    request.SetResponseAttr("Content-Type", kJsonContentType);
}
