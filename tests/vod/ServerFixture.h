#pragma once

#include <memory>
#include <string>

#include "HttpGet.h"
#include "app/MediaServer.h"

// A whole server (HTTP workers, dispatcher, media service with its expiry
// thread) on free ports of 127.0.0.1-reachable interfaces, stopped and joined
// when the object goes.
class ServerFixture {
public:
    ServerFixture() : server(0, 0, 2) { server.Initialize(); }
    ~ServerFixture() { server.Stop(); }

    uint16_t Port() const { return server.HttpPort(); }

    // POSTs getMediaInfo for `path`; returns the answer.
    HttpAnswer MediaInfo(const std::string& path, const std::string& host = std::string()) {
        return HttpExchange(Port(), "POST", "/media/getMediaInfo", "{\"path\":\"" + path + "\"}",
                            host);
    }

    // The path part of the playlist URI in a getMediaInfo answer.
    static std::string PlaylistTarget(const HttpAnswer& answer) {
        const std::string marker = "/media/vod/";
        const size_t at = answer.body.find(marker);
        const size_t end = answer.body.find('"', at);
        return at == std::string::npos ? std::string() : answer.body.substr(at, end - at);
    }

    MediaServer server;
};
