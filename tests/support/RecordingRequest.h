#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/network/IHttpRequest.h"

// An in-process request for driving the handlers without a socket (tests,
// benchmarks, fuzzers): it carries a method, a path, headers and a body, and
// records what the handler answers. SetResponseNotFound throws the same
// exception as the real request. Every operation may be overridden by a test
// that needs to act at that point of the handler.
class RecordingRequest : public Network::IHttpRequest {
public:
    explicit RecordingRequest(std::string path, Network::RequestType type = Network::Get,
                              std::string body = std::string());

    Network::RequestType GetRequestType() override { return type; }
    std::string GetHeaderAttr(const char* name) override;
    uint32_t GetContentSize() override { return static_cast<uint32_t>(body.size()); }
    void GetContent(void* data, uint32_t size, bool remove) override;
    std::string GetPath() override { return path; }
    std::unordered_map<std::string, std::string> GetParams() override { return {}; }
    int SetResponseAttr(const std::string& name, const std::string& value) override;
    void SetResponseCode(int code) override { status = code; }
    int SetResponseString(const std::string& text) override;
    int SetResponseBuf(const void* data, uint32_t size) override;
    void SetResponseFile(const std::string&) override {}
    [[noreturn]] void SetResponseNotFound() override;
    std::string GetRequestInfo() override { return path; }
    void SetResponseBody(std::unique_ptr<Network::IResponseBody> body) override {
        streamedBody = std::move(body);
    }

    // How DrainResponseBody takes the pieces of a streamed body.
    struct DrainOptions {
        bool keepBytes = true;       // append them to `response`; false: only count them
        bool afterLastPiece = true;  // then let the body prepare, as the HTTP layer does
        // Take the pieces as bytes only (NextChunk), not as the HTTP layer
        // does (NextPiece, whose file ranges are read here).
        bool copied = false;
    };
    // Produces the body given to SetResponseBody as the HTTP layer does after
    // the handler returned: piece by piece, each into a new vector as the
    // layer hands each one on to its connection. Records `contentLength` and
    // `firstPiece` and `rangeCount`, and drops the body. False when the body delivered another
    // number of bytes than its Content-Length promised; true without a body.
    bool DrainResponseBody(DrainOptions options);
    bool DrainResponseBody() { return DrainResponseBody(DrainOptions()); }

    // The whole answer's size: `response` and the streamed bytes not kept.
    uint64_t ResponseSize() const { return response.size() + droppedBytes; }

    std::vector<std::string> HeaderValues(const std::string& name) const;

    std::string path;
    Network::RequestType type;
    std::string body;
    std::unordered_map<std::string, std::string> requestHeaders;

    int status = 200;
    std::string response;
    std::vector<std::pair<std::string, std::string>> headers;
    std::unique_ptr<Network::IResponseBody> streamedBody;

    // Set by DrainResponseBody: the streamed body's Content-Length (-1 when
    // it had none: chunked), and the time from this request's creation to
    // its first piece (the work done before a byte could leave).
    int64_t contentLength = -1;
    std::chrono::steady_clock::duration firstPiece{};
    // The file ranges the pieces named, and the most bytes one piece held.
    size_t rangeCount = 0;
    size_t largestPiece = 0;

private:
    const std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    uint64_t droppedBytes = 0;
};
