#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/network/IHttpRequest.h"

struct evbuffer;
struct evhttp_request;
struct evhttp_uri;
struct evkeyvalq;

namespace Network {

// IHttpRequest over one evhttp request. Internal to the HTTP layer: only
// HttpServer creates it, handlers see it as IHttpRequest.
//
// Thread: used only on the worker that received the request, during the
// handler call. The evhttp request is not owned; the library frees it after
// the reply is sent, so the object must not outlive the handler call.
// Each libevent handle is fetched on first use and cached; a getter that
// returns null makes the operation throw HttpRequestException.
class HttpRequest : public Common::NonCopyable, public IHttpRequest {
public:
    explicit HttpRequest(evhttp_request* request);
    ~HttpRequest() override = default;

    RequestType GetRequestType() override;
    std::string GetHeaderAttr(const char* name) override;
    uint32_t GetContentSize() override;
    void GetContent(void* data, uint32_t size, bool remove) override;
    std::string GetPath() override;
    std::unordered_map<std::string, std::string> GetParams() override;
    int SetResponseAttr(const std::string& name, const std::string& value) override;
    void SetResponseCode(int code) override;
    int SetResponseString(const std::string& text) override;
    int SetResponseBuf(const void* data, uint32_t size) override;
    void SetResponseFile(const std::string& path) override;
    [[noreturn]] void SetResponseNotFound() override;
    std::string GetRequestInfo() override;
    void SetResponseBody(std::unique_ptr<IResponseBody> body) override;

    // The streamed body given by the handler, if any; the server takes it.
    std::unique_ptr<IResponseBody> TakeResponseBody() { return std::move(responseBody); }

    // The status the server sends: 200 unless SetResponseCode changed it.
    int32_t ResponseCode() const { return responseCode; }

private:
    evkeyvalq* InputHeaders();
    evkeyvalq* OutputHeaders();
    evbuffer* InputBuffer();
    evbuffer* OutputBuffer();
    const evhttp_uri* Uri();

    evhttp_request* request;
    evkeyvalq* inputHeaders = nullptr;
    evkeyvalq* outputHeaders = nullptr;
    evbuffer* inputBuffer = nullptr;
    evbuffer* outputBuffer = nullptr;
    const evhttp_uri* uri = nullptr;
    int32_t responseCode = 200;
    std::unique_ptr<IResponseBody> responseBody;
};

// Splits a raw query text ("a=1&b") into name -> value: pieces at every '&'
// (an empty text or a trailing '&' gives an empty piece), name before the first
// '=', value after it (or empty), later names replace earlier ones. No
// decoding of any kind.
std::unordered_map<std::string, std::string> ParseQuery(const std::string& query);

}  // namespace Network
