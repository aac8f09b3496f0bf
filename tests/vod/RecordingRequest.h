#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/network/IHttpRequest.h"

// An in-process request for driving the VOD classes without a socket: it
// carries a method, a path, headers and a body, and records what the handler
// answers. SetResponseNotFound throws the same exception as the real request.
class RecordingRequest : public Network::IHttpRequest {
public:
    explicit RecordingRequest(std::string path, Network::RequestType type = Network::Get,
                              std::string body = std::string())
        : path(std::move(path)), type(type), body(std::move(body)) {}

    Network::RequestType GetRequestType() override { return type; }
    std::string GetHeaderAttr(const char* name) override {
        auto found = requestHeaders.find(name);
        return found == requestHeaders.end() ? std::string() : found->second;
    }
    uint32_t GetContentSize() override { return static_cast<uint32_t>(body.size()); }
    void GetContent(void* data, uint32_t size, bool remove) override {
        body.copy(static_cast<char*>(data), size);
        if (remove) {
            body.erase(0, size);
        }
    }
    std::string GetPath() override { return path; }
    std::unordered_map<std::string, std::string> GetParams() override { return {}; }
    int SetResponseAttr(const std::string& name, const std::string& value) override {
        headers.emplace_back(name, value);
        return 0;
    }
    void SetResponseCode(int code) override { status = code; }
    int SetResponseString(const std::string& text) override {
        response = text;
        return 0;
    }
    int SetResponseBuf(const void* data, uint32_t size) override {
        response.assign(static_cast<const char*>(data), size);
        return 0;
    }
    void SetResponseFile(const std::string&) override {}
    [[noreturn]] void SetResponseNotFound() override {
        throw Network::HttpRequestException("Could not find content for uri.", 404);
    }
    std::string GetRequestInfo() override { return path; }
    void SetResponseBody(std::unique_ptr<Network::IResponseBody> body) override {
        streamedBody = std::move(body);
    }

    // Produces the body given to SetResponseBody, as the HTTP layer would after
    // the handler returned (then lets it prepare, as the layer does after the
    // last piece), and appends it to `response`. False when the body
    // delivered another number of bytes than it promised.
    bool DrainResponseBody() {
        if (!streamedBody) {
            return true;
        }
        const int64_t promised = streamedBody->GetLength();
        const size_t before = response.size();
        Network::BodyChunk chunk;
        bool more = true;
        while (more) {
            chunk.clear();
            more = streamedBody->NextChunk(chunk);
            response.append(chunk.begin(), chunk.end());
        }
        streamedBody->AfterLastPiece();
        streamedBody.reset();
        return promised < 0 || static_cast<int64_t>(response.size() - before) == promised;
    }

    std::vector<std::string> HeaderValues(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& header : headers) {
            if (header.first == name) {
                values.push_back(header.second);
            }
        }
        return values;
    }

    std::string path;
    Network::RequestType type;
    std::string body;
    std::unordered_map<std::string, std::string> requestHeaders;

    int status = 200;
    std::string response;
    std::vector<std::pair<std::string, std::string>> headers;
    std::unique_ptr<Network::IResponseBody> streamedBody;
};
