#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/MediaServer.h"
#include "tests/support/TestHttpClient.h"

// A whole server (HTTP workers, dispatcher, media service with its expiry
// thread) on free ports of 127.0.0.1-reachable interfaces, stopped and joined
// when the object goes.
class ServerFixture {
public:
    ServerFixture() : server(0, 0, 2) { server.Initialize(); }
    ~ServerFixture() { server.Stop(); }

    uint16_t Port() const { return server.HttpPort(); }

    // Sends `method` `target` with Host "127.0.0.1:<port>" (or `host` when not
    // empty) and the body, if any, as JSON; returns the answer as it arrived.
    TestHttp::RawResponse Request(const std::string& method, const std::string& target,
                                  const std::string& body = std::string(),
                                  const std::string& host = std::string()) const {
        std::vector<std::string> headers;
        if (!body.empty()) {
            headers.push_back("Content-Type: application/json");
        }
        return TestHttp::Exchange(Port(), method, target, body, headers, host);
    }

    // POSTs getMediaInfo for `path`; returns the answer.
    TestHttp::RawResponse MediaInfo(const std::string& path,
                                    const std::string& host = std::string()) {
        return Request("POST", "/media/getMediaInfo", "{\"path\":\"" + path + "\"}", host);
    }

    // The path part of the playlist URI in a getMediaInfo answer.
    static std::string PlaylistTarget(const TestHttp::RawResponse& answer) {
        const std::string marker = "/media/vod/";
        const size_t at = answer.body.find(marker);
        const size_t end = answer.body.find('"', at);
        return at == std::string::npos ? std::string() : answer.body.substr(at, end - at);
    }

    MediaServer server;
};
