#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/network/IHttpRequest.h"

struct evbuffer;
struct evhttp_request;
struct evkeyvalq;

namespace Network {

// IHttpRequest for one evhttp request. Internal to the HTTP layer: only
// HttpServer creates it, handlers see it as IHttpRequest.
//
// The constructor runs on the event loop that received the request and takes
// everything the handler may ask for (method, headers, target, body); from then
// on the object never touches libevent's request, which libevent may free
// when the client goes away. The handler runs on another thread and fills in the
// reply (status, headers, body), which the server then sends from the loop.
//
// Thread: one thread at a time; the server hands the object between threads
// with proper synchronisation. A handler must not keep it after returning.
// A missing piece of libevent's request makes the operation that needs it
// throw HttpRequestException, as when it is asked for.
class HttpRequest : public Common::NonCopyable, public IHttpRequest {
public:
    explicit HttpRequest(evhttp_request* request);
    ~HttpRequest() override;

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

    // For the server, after the handler returned.
    // The status the server sends: 200 unless SetResponseCode changed it.
    int32_t ResponseCode() const { return responseCode; }
    // The header lines added by SetResponseAttr (a list libevent can read).
    evkeyvalq* ResponseHeaders() { return responseHeaders.get(); }
    // The body bytes appended so far (null only if it could not be created).
    evbuffer* ResponseBuffer() { return responseBuffer; }
    // The streamed body given by the handler, if any.
    std::unique_ptr<IResponseBody> TakeResponseBody() { return std::move(responseBody); }
    // True when the reply to this request carries no body bytes on the wire
    // (HEAD, or a status 1xx, 204 or 304): a streamed body is not produced.
    bool ReplyHasNoBody() const;

private:
    struct HeadersDeleter {
        void operator()(evkeyvalq* headers) const;
    };

    // What libevent's request held when it arrived.
    int command;  // evhttp_cmd_type
    bool hasInputHeaders = false;
    std::vector<std::pair<std::string, std::string>> inputHeaders;
    evbuffer* inputBuffer = nullptr;  // owned; null: the request had none
    bool hasUri = false;
    std::string path;
    bool hasQuery = false;
    std::string query;

    // The reply.
    int32_t responseCode = 200;
    std::unique_ptr<evkeyvalq, HeadersDeleter> responseHeaders;
    evbuffer* responseBuffer = nullptr;  // owned
    std::unique_ptr<IResponseBody> responseBody;
};

// Splits a raw query text ("a=1&b") into name -> value: pieces at every '&'
// (an empty text or a trailing '&' gives an empty piece), name before the first
// '=', value after it (or empty), later names replace earlier ones. No
// decoding of any kind.
std::unordered_map<std::string, std::string> ParseQuery(const std::string& query);

}  // namespace Network
