// The Host check of a whole MediaServer on 127.0.0.1: which Host values a
// request may carry, on every route but OPTIONS.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/MediaServer.h"
#include "core/platform/Platform.h"
#include "tests/support/TestHttpClient.h"

namespace {

using TestHttp::Exchange;
using TestHttp::RawResponse;

constexpr int kMisdirected = 421;

class HostCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new MediaServer(0, 0, 2);
        server->SetHostNames({"Media.Example"});
        // A "name = ..." line of the configuration file adds to them.
        ServerConfig config;
        config.hostNames = {"nas.home."};
        server->Configure(config);
        server->Initialize();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // `method` `target` with the header line "Host: <host>".
    static RawResponse WithHost(const std::string& host, const std::string& method = "GET",
                                const std::string& target = "/system/getSystemInfo") {
        return Exchange(server->HttpPort(), method + " " + target + " HTTP/1.1\r\nHost: " + host +
                                                "\r\nConnection: close\r\n\r\n");
    }

    static void ExpectRefused(const RawResponse& r) {
        ASSERT_TRUE(r.received);
        EXPECT_EQ(r.status, kMisdirected);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.Header("Server"), "orlandewerk");  // a normal reply, not an error page
    }

    static MediaServer* server;
};

MediaServer* HostCheckTest::server = nullptr;

TEST_F(HostCheckTest, HostTable) {
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        // IPv4 literals, any address, any port.
        {"127.0.0.1", true},
        {"127.0.0.1:8064", true},
        {"192.168.1.20:8064", true},
        {"0.0.0.0", true},
        {"255.255.255.255:65535", true},
        {"127.0.0.1:", true},  // an empty port, as URIs allow
        {"256.0.0.1", false},
        {"127.0.0.1.2", false},
        {"127.0.1", false},
        {"127.0.0.0001", false},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:80:80", false},
        {"127.0.0.1:http", false},
        {"127.0.0.1.evil.example", false},
        // IPv6 literals, in brackets only.
        {"[::1]", true},
        {"[::1]:8064", true},
        {"[::]", true},
        {"[fe80::1:2]:1", true},
        {"[2001:DB8:0:0:0:0:0:1]", true},
        {"[::ffff:192.168.1.2]:80", true},
        {"[1:2:3:4:5:6:7::]", true},
        {"::1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[::1]:x", false},
        {"[1:2:3:4:5:6:7:8:9]", false},
        {"[1:2:3:4:5:6:7]", false},
        {"[1::2::3]", false},
        {"[12345::]", false},
        {"[::g]", false},
        {"[1:]", false},
        {"[fe80::1%25eth0]", false},
        {"[127.0.0.1]", false},
        {"[::ffff:256.0.0.1]", false},
        // localhost, in any case, with a trailing dot.
        {"localhost", true},
        {"LocalHost:8064", true},
        {"localhost.", true},
        {"localhost.:8064", true},
        {"localhost..", false},
        {"localhost.evil.example", false},
        {"evil.localhost.example", false},
        // The names the server was given.
        {"media.example", true},
        {"MEDIA.EXAMPLE:8064", true},
        {"media.example.", true},
        {"nas.home", true},
        {"NAS.Home.:1", true},
        {"media.example.evil", false},
        {"evilmedia.example", false},
        {"media", false},
        // Foreign names and malformed values.
        {"evil.example", false},
        {"evil.example:8064", false},
        {"user@localhost", false},
        {"local host", false},
        {".", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Host: ") + c.host);
        const RawResponse r = WithHost(c.host);
        if (c.allowed) {
            ASSERT_TRUE(r.received);
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body.rfind("{\"appVersion\":", 0), 0u) << r.body;
        } else {
            ExpectRefused(r);
        }
    }
}

// The machine's own names: as the system reports them, their first label and
// its multicast DNS form, in any case.
TEST_F(HostCheckTest, MachineNamesAreAllowed) {
    const std::vector<std::string> own = Platform::OwnHostNames();
    ASSERT_FALSE(own.empty());
    for (const std::string& name : own) {
        const std::string label = name.substr(0, name.find('.'));
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        for (const std::string& host : {name, label, label + ".local", upper + ":8064"}) {
            SCOPED_TRACE(host);
            EXPECT_EQ(WithHost(host).status, 200);
        }
        ExpectRefused(WithHost(label + ".evil.example"));
    }
}

// Every route refuses a foreign Host, OPTIONS excepted; so does a request
// without any Host (HTTP/1.0).
TEST_F(HostCheckTest, EveryRouteButOptions) {
    const struct {
        const char* method;
        const char* target;
    } routes[] = {
        {"GET", "/system/getSystemInfo"},
        {"POST", "/system/getDirectoryContent"},
        {"POST", "/media/getMediaInfo"},
        {"GET", "/media/vod/0/playlist.m3u8"},
        {"GET", "/web/"},
        {"GET", "/web/app.js"},
        {"GET", "/nosuchroute"},
        {"HEAD", "/web/"},
        {"DELETE", "/system/getSystemInfo"},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.target);
        if (std::string(route.method) == "DELETE") {
            // Not a method of the server: its 500 page comes first.
            EXPECT_EQ(WithHost("evil.example", route.method, route.target).status, 500);
            continue;
        }
        ExpectRefused(WithHost("evil.example:8064", route.method, route.target));
    }
    const RawResponse options = WithHost("evil.example", "OPTIONS", "/system/getSystemInfo");
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(options.body, "");
    ExpectRefused(Exchange(server->HttpPort(), "GET /system/getSystemInfo HTTP/1.0\r\n\r\n"));
    ExpectRefused(Exchange(server->HttpPort(), "GET /web/ HTTP/1.1\r\nConnection: close\r\n\r\n"));
}

}  // namespace
