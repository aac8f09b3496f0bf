// The /web/ page over real sockets: a whole MediaServer on a free port and the
// raw HTTP client, so that status lines, header lines and body bytes are seen
// exactly as a browser receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/MediaServer.h"
#include "tests/support/TestHttpClient.h"

namespace {

using TestHttp::Exchange;
using TestHttp::RawResponse;

const size_t kPageSizeLimit = 600 * 1024;  // the page with everything it loads

// Opened in binary mode, so that no line end is translated and sizes match the bytes served. A
// file that cannot be opened gives an empty string and no error, so a caller must rule out empty
// content before it trusts a comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes the build compiled in for `name`.
std::string Built(const std::string& name) {
    return ReadFile(std::string(QEL_WEB_BUILT_DIR) + "/" + name);
}

// One server serves all tests of the suite: it is started before the first and deleted after the
// last, so the tests share its state and should only read from it. The pointer is static because
// the suite's set-up runs before any fixture object exists, and each test gets a fixture object of
// its own.
class WebPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new MediaServer(0, 0, 2);
        server->Initialize();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // The port is asked from the running server on each call, since it is not known before the
    // start. The request body is always empty.
    static RawResponse Get(const std::string& target, const std::vector<std::string>& headers = {},
                           const std::string& method = "GET") {
        return Exchange(server->HttpPort(), method, target, "", headers);
    }

    static MediaServer* server;
};

MediaServer* WebPageTest::server = nullptr;

// One request and what must come back. The target is sent as it stands, query included, while
// builtName is the plain file name used to read the expected bytes.
struct AssetCase {
    const char* target;
    const char* builtName;  // the file of the build directory that must come back
    const char* contentType;
    const char* cacheControl;
};

// The query plays no part in finding an asset: app.js?v=0123 gives the same bytes as app.js. The
// page is no-cache, so a browser asks again each time and sees new version queries in it; the
// files behind those queries can then be kept for a year (31536000 seconds) without going stale.
const AssetCase kAssets[] = {
    {"/web/", "index.html", "text/html; charset=utf-8", "no-cache"},
    {"/web/index.html", "index.html", "text/html; charset=utf-8", "no-cache"},
    {"/web/index.html?from=bookmark", "index.html", "text/html; charset=utf-8", "no-cache"},
    {"/web/app.js", "app.js", "text/javascript; charset=utf-8",
     "public, max-age=31536000, immutable"},
    {"/web/app.js?v=0123", "app.js", "text/javascript; charset=utf-8",
     "public, max-age=31536000, immutable"},
    {"/web/style.css", "style.css", "text/css; charset=utf-8",
     "public, max-age=31536000, immutable"},
    {"/web/icon.svg", "icon.svg", "image/svg+xml", "public, max-age=31536000, immutable"},
    {"/web/hls.light.min.js", "hls.light.min.js", "text/javascript; charset=utf-8",
     "public, max-age=31536000, immutable"},
    {"/web/hls.js-LICENSE.txt", "hls.js-LICENSE.txt", "text/plain; charset=utf-8",
     "public, max-age=31536000, immutable"},
};

TEST_F(WebPageTest, AssetsAreServedAsBuiltWithTheirTypes) {
    for (const AssetCase& c : kAssets) {
        SCOPED_TRACE(c.target);
        const std::string want = Built(c.builtName);
        // Without this, a missing build file would compare equal to an empty answer.
        ASSERT_FALSE(want.empty());
        const RawResponse r = Get(c.target);
        ASSERT_TRUE(r.received);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, want);
        // Comparing the whole list of values with a single entry makes a doubled header fail as
        // well as a missing one.
        EXPECT_EQ(r.HeaderValues("Content-Type"), std::vector<std::string>{c.contentType});
        EXPECT_EQ(r.HeaderValues("Cache-Control"), std::vector<std::string>{c.cacheControl});
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(want.size()));
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.HeaderValues("Server"), std::vector<std::string>{"orlandewerk"});
        // The quotes belong to the tag: 16 lowercase hex digits between them, 18 characters in
        // all.
        EXPECT_TRUE(std::regex_match(r.Header("ETag"), std::regex("\"[0-9a-f]{16}\"")))
            << r.Header("ETag");
        const bool isPage = std::string(c.builtName) == "index.html";
        // Holds in both directions: the page must carry a policy and the other assets must not.
        EXPECT_EQ(r.Header("Content-Security-Policy").empty(), !isPage);
    }
}

// The player is hls.js exactly as its npm package ships it, licence beside it.
TEST_F(WebPageTest, HlsJsIsTheVendoredFileByteForByte) {
    // Read from the source tree and not from the build directory, so a build step that changed the
    // file would show up here.
    const std::string vendor = std::string(QEL_SOURCE_DIR) + "/web/vendor/";
    const std::string hls = ReadFile(vendor + "hls.light.min.js");
    ASSERT_FALSE(hls.empty());
    EXPECT_EQ(Get("/web/hls.light.min.js").body, hls);
    const RawResponse licence = Get("/web/hls.js-LICENSE.txt");
    EXPECT_EQ(licence.body, ReadFile(vendor + "hls.js-LICENSE.txt"));
    // Also rules out that both sides of the comparison above were empty.
    EXPECT_NE(licence.body.find("Apache License"), std::string::npos);
}

// Every file the page refers to is served, carries the version of the asset
// set, and the whole stays small enough for a phone on a slow network.
TEST_F(WebPageTest, PageLoadsOnlyServedAssetsAndStaysSmall) {
    const RawResponse page = Get("/web/");
    ASSERT_EQ(page.status, 200);
    // The placeholder must have been replaced by the real version during the build.
    EXPECT_EQ(page.body.find("@QEL_WEB_VERSION@"), std::string::npos);

    // Group 1 is the attribute's value. A value containing # does not match, so links within the
    // page are not requested as files.
    static const std::regex kReference("(?:src|href)=\"([^\"#]+)\"");
    std::vector<std::string> names;
    size_t total = page.body.size();
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), kReference), end; it != end;
         ++it) {
        const std::string reference = (*it)[1].str();
        SCOPED_TRACE(reference);
        // The pattern allows no slash or scheme, so each reference is relative and resolves below
        // /web/, and it must end in a version of 16 hex digits.
        EXPECT_TRUE(std::regex_match(reference, std::regex("[a-zA-Z0-9.-]+\\?v=[0-9a-f]{16}")));
        const std::string name = reference.substr(0, reference.find('?'));
        // Requested with its version query, as a browser would; only the name before the question
        // mark is used to find the built file.
        const RawResponse asset = Get("/web/" + reference);
        EXPECT_EQ(asset.status, 200);
        EXPECT_FALSE(asset.body.empty());
        EXPECT_EQ(asset.body, Built(name));
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || n == name;
        // A file referred to twice is still fetched and checked twice, but its size is added once,
        // as a browser would load it once.
        if (!seen) {
            names.push_back(name);
            total += asset.body.size();
        }
    }
    // Guards the loop above: if the expression matched nothing, no asset would be checked and the
    // small total would pass.
    for (const char* needed : {"app.js", "folders.js", "player.js", "codecs.js", "style.css",
                               "hls.light.min.js", "hls.js-LICENSE.txt"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
    }
    // The sum covers the bodies of the page and of each distinct asset, without headers, and must
    // stay below 614400 bytes.
    EXPECT_LT(total, kPageSizeLimit);
}

// Anything below /web/ that is not an asset named exactly, including every
// way of climbing out of the asset set, keeps the route's empty 200 answer.
TEST_F(WebPageTest, OtherPathsAnswerEmpty200) {
    const struct {
        const char* method;
        const char* target;
    } cases[] = {
        {"GET", "/web/nosuch.html"},
        {"GET", "/web/index.htm"},
        {"GET", "/web/INDEX.HTML"},
        {"GET", "/web/index.html/"},
        {"GET", "/web/app.js/x"},
        {"GET", "/web/vendor/hls.light.min.js"},
        {"GET", "/web/hls.light.min.js.map"},
        {"GET", "/web//"},
        {"GET", "/web//index.html"},
        {"GET", "/web/./index.html"},
        {"GET", "/web/.."},
        {"GET", "/web/../"},
        {"GET", "/web/../web/index.html"},
        {"GET", "/web/../../etc/passwd"},
        {"GET", "/web/..%2f..%2fetc%2fpasswd"},
        {"GET", "/web/%2e%2e/index.html"},
        {"GET", "/web/%2E%2E%2Fweb%2Findex.html"},
        {"GET", "/web/%2e%2e%5c%2e%2e%5cetc%5cpasswd"},
        {"GET", "/web/..\\..\\etc\\passwd"},
        {"GET", "/web/index%2ehtml"},
        {"GET", "/web/app.js%00"},
        {"GET", "/web/%00"},
        {"GET", "//web/app.js"},
        {"GET", "//web"},
        {"POST", "/web/"},
        {"POST", "/web/index.html"},
        {"PUT", "/web/app.js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const RawResponse r = Get(c.target, {}, c.method);
        ASSERT_TRUE(r.received);
        // A served asset has status 200 too, so the status cannot tell the two apart; the empty
        // body and the absent ETag and Cache-Control do.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.reason, "");
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.HeaderValues("Server"), std::vector<std::string>{"orlandewerk"});
        EXPECT_TRUE(r.HeaderValues("ETag").empty());
        EXPECT_TRUE(r.HeaderValues("Cache-Control").empty());
    }
}

// /web without the slash leads to the page; relative links need the slash.
TEST_F(WebPageTest, RouteWithoutSlashRedirects) {
    for (const char* target : {"/web", "/web?dir=%2Ftmp"}) {
        SCOPED_TRACE(target);
        const RawResponse r = Get(target);
        ASSERT_TRUE(r.received);
        EXPECT_EQ(r.status, 301);
        // The target is the same for both requests: the query of /web?dir=%2Ftmp is not carried
        // over.
        EXPECT_EQ(r.HeaderValues("Location"), std::vector<std::string>{"/web/"});
        EXPECT_EQ(r.body, "");
    }
    // Only GET moves: other methods keep the route's empty answer.
    const RawResponse post = Get("/web", {}, "POST");
    EXPECT_EQ(post.status, 200);
    EXPECT_TRUE(post.HeaderValues("Location").empty());
}

// A browser that holds an asset asks with If-None-Match and gets 304 without
// a body while the asset is unchanged.
TEST_F(WebPageTest, ConditionalRequestsAnswer304) {
    for (const char* target : {"/web/", "/web/app.js", "/web/hls.light.min.js"}) {
        // The tag is taken from a live answer, as a browser would get it. It must not be empty,
        // because the rows below are built from it and substr(1) on an empty string throws.
        const std::string etag = Get(target).Header("ETag");
        ASSERT_FALSE(etag.empty()) << target;
        const struct {
            std::string ifNoneMatch;
            int status;
        } cases[] = {
            {etag, 304},
            {"W/" + etag, 304},
            {"\"0000000000000000\", " + etag, 304},
            {" " + etag + " ,\"x\"", 304},
            {"*", 304},
            {"\"0000000000000000\"", 200},
            {etag.substr(1, etag.size() - 2), 200},
            {"", 200},
            {",", 200},
        };
        // A match may be weak (W/), stand anywhere in a comma-separated list with spaces around
        // it, or be the star. The tag without its quotes, which substr cuts from 18 characters to
        // 16, is no match, and neither is an empty value or a lone comma; those get the full
        // answer.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target) + " If-None-Match: " + c.ifNoneMatch);
            const RawResponse r = Get(target, {"If-None-Match: " + c.ifNoneMatch});
            ASSERT_TRUE(r.received);
            EXPECT_EQ(r.status, c.status);
            // Expected with 304 as well as 200, so that a browser can renew the copy it holds from
            // the short answer.
            EXPECT_EQ(r.Header("ETag"), etag);
            EXPECT_FALSE(r.Header("Cache-Control").empty());
            if (c.status == 304) {
                EXPECT_EQ(r.body, "");
            } else {
                EXPECT_FALSE(r.body.empty());
            }
        }
    }
}

}  // namespace
