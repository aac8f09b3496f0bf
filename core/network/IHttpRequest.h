#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/network/IResponseBody.h"

namespace Common {

class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace Common

namespace Network {

enum RequestType { Head = 0, Get = 1, Put = 2, Post = 3, Options = 4 };

// The not-found answer: the message and status of SetResponseNotFound's
// failure, and the status of a route that refuses with an empty body.
constexpr char kNotFoundMessage[] = "Could not find content for uri.";
constexpr int32_t kNotFoundCode = 404;

// A request failure with the HTTP status that goes with it (0 for none: the
// server then answers 500).
class HttpRequestException : public std::runtime_error {
public:
    HttpRequestException(const std::string& message, int32_t code)
        : std::runtime_error(message), code(code) {}
    virtual int32_t ErrorCode() const { return code; }

private:
    int32_t code;
};

// A failure to set up the HTTP server; its code is always 0.
class HttpServerException : public std::runtime_error {
public:
    explicit HttpServerException(const std::string& message, int32_t code = 0)
        : std::runtime_error(message), code(code) {}
    virtual int32_t ErrorCode() const { return code; }

private:
    int32_t code;
};

// The first worker could not bind the listening socket ("Failed to bind
// server socket."); `SystemError` is the system's code for why, as
// Platform::LastSocketError gave it (Platform::IsAddressInUse tells a port
// taken by another program).
class SocketBindException : public HttpServerException {
public:
    SocketBindException(const std::string& message, int systemError)
        : HttpServerException(message), systemError(systemError) {}
    int SystemError() const { return systemError; }

private:
    int systemError;
};

// One HTTP request as handlers see it. Valid only during the handler call on
// the worker thread that received it; a handler must not keep it. Every
// operation reports failure by throwing HttpRequestException.
class IHttpRequest {
public:
    virtual ~IHttpRequest() = default;

    virtual RequestType GetRequestType() = 0;
    // The header's value, or "" when absent. Names match without regard to case.
    virtual std::string GetHeaderAttr(const char* name) = 0;
    virtual uint32_t GetContentSize() = 0;
    // Copies the first `size` body bytes; `remove` takes them out of the body.
    virtual void GetContent(void* data, uint32_t size, bool remove) = 0;
    // The path as received: no query, no percent-decoding.
    virtual std::string GetPath() = 0;
    virtual std::unordered_map<std::string, std::string> GetParams() = 0;
    // Adds a header line (twice the same name gives two lines). Returns 0.
    virtual int SetResponseAttr(const std::string& name, const std::string& value) = 0;
    virtual void SetResponseCode(int code) = 0;
    virtual int SetResponseString(const std::string& text) = 0;
    // Copies the bytes; the caller may free `data` when the call returns.
    virtual int SetResponseBuf(const void* data, uint32_t size) = 0;
    virtual void SetResponseFile(const std::string& path) = 0;
    // Never returns: throws the 404 "Could not find content for uri." failure.
    [[noreturn]] virtual void SetResponseNotFound() = 0;
    virtual std::string GetRequestInfo() = 0;
    // Makes `body` the reply's body; status and headers as set on the request. The
    // body lives until the reply is complete or the connection is lost, which may be
    // after the handler returned, and is destroyed on a thread of the HTTP layer
    // (also when the client goes away before the end). Bytes appended before with
    // SetResponseString, SetResponseBuf or SetResponseFile go out in front of it
    // (and count in its Content-Length). If the body delivers another number of
    // bytes than GetLength promised, the connection is closed after the bytes
    // that fit the promise: a reply is never framed wrongly.
    virtual void SetResponseBody(std::unique_ptr<IResponseBody> body) = 0;
};

}  // namespace Network
