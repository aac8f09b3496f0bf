/*
 * Drives the request object that handlers receive, over real HTTP connections to a server started
 * in each test. A handler lambda calls the methods under test and writes what it saw into the
 * reply body or a header, and the test then compares the reply the client got with fixed text.
 * Calls expected to fail go through a helper that turns the exception into text, so the handler
 * can go on and still answer. State builds up on one request object: removing content shortens
 * what later reads see, and body calls append to one another, so the order of calls inside a
 * handler matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestServer.h"
#include "tests/support/TestHttpClient.h"

namespace {

using Network::HttpRequestException;
using Network::IHttpRequest;
using NetworkTest::TestServer;
using TestHttp::RawResponse;
using RequestPtr = std::shared_ptr<IHttpRequest>;

// Compared with the reason phrase of the status line, where the server puts the whole page, so the
// text must match byte for byte, including the order of the closing tags.
const char kNotFoundPage[] =
    "<html><body><hr/><center><h1>404. Could not find content for uri.</center><hr/></h1>"
    "</body></html>";
const char kInternalPage[] =
    "<html><body><hr/><center><h1>500. Internal error.</center><hr/></h1></body></html>";

// Runs `step` and returns the message it failed with, or "ok".
template <typename Step>
std::string Outcome(Step step) {
    // Only HttpRequestException becomes text, as "message (code)"; anything else leaves the
    // handler and is answered by the server's error page.
    try {
        step();
        return "ok";
    } catch (const HttpRequestException& e) {
        return std::string(e.what()) + " (" + std::to_string(e.ErrorCode()) + ")";
    }
}

// A fresh folder under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("qel_network_test_" + std::to_string(random()));
        // The path is set only when the folder was newly created. If creation fails or the name
        // already exists, it stays empty, which the test must check before writing.
        std::error_code error;
        if (std::filesystem::create_directory(folder, error))
            path = folder.string();
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor; with an
    // empty path nothing is removed.
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the path is returned. Binary mode keeps newline bytes unchanged on Windows.
        std::ofstream(path + "/" + name, std::ios::binary) << content;
        return path + "/" + name;
    }
    std::string path;
};

TEST(HttpRequest, GetParamsSplitsTheRawQuery) {
    // Pieces are split at "&", then at the first "=": "a=b=c" gives name "a" and value "b=c". An
    // empty piece still counts, so "/p?a=1&" yields an entry with empty name and value, while "/p"
    // without "?" yields none. A repeated name keeps its last value, and neither "%41" nor "+" is
    // decoded.
    struct {
        const char* target;
        const char* want;  // sorted "name=value;" pairs
    } cases[] = {
        {"/p?path=C:/a&x", "path=C:/a;x=;"},
        {"/p?a=1&a=2", "a=2;"},
        {"/p?a=1&", "=;a=1;"},
        {"/p", ""},
        {"/p?", "=;"},
        {"/p?a=b=c&&d", "=;a=b=c;d=;"},
        {"/p?%41=x+y&A=1", "%41=x+y;A=1;"},
    };
    TestServer server([](RequestPtr request, void*) {
        auto params = request->GetParams();
        // Sorting makes the text independent of the order in which the parameters are returned; an
        // empty name comes first.
        std::map<std::string, std::string> sorted(params.begin(), params.end());
        std::string text;
        for (const auto& param : sorted) {
            text += param.first + "=" + param.second + ";";
        }
        request->SetResponseString(text);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        RawResponse response = server.Send("GET", c.target);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.want);
    }
}

TEST(HttpRequest, GetPathIsRawAndWithoutQuery) {
    TestServer server(
        [](RequestPtr request, void*) { request->SetResponseString(request->GetPath()); });
    EXPECT_EQ(server.Send("GET", "/a%20b/c.ts?x=1").body, "/a%20b/c.ts");
}

TEST(HttpRequest, GetContentCopiesOrRemoves) {
    TestServer server([](RequestPtr request, void*) {
        std::string log = "size=" + std::to_string(request->GetContentSize()) + "\n";
        char data[8] = {};
        // The buffer is shared by all reads, and the largest size asked for, 6, still fits its 8
        // bytes. On failure the message is returned in place of the data.
        auto read = [&](uint32_t size, bool remove) {
            std::string outcome = Outcome([&] { request->GetContent(data, size, remove); });
            return outcome == "ok" ? std::string(data, size) : outcome;
        };
        log += "copy=" + read(5, false) + "\n";
        log += "copy again=" + read(5, false) + "\n";
        // Zero bytes may be asked for with a null buffer, and removing zero bytes takes nothing:
        // the later removal still starts at "he".
        log += "zero=" + Outcome([&] { request->GetContent(nullptr, 0, true); }) + "\n";
        log += "too long=" + read(6, false) + "\n";
        // Removal takes bytes from the front: "hello" loses "he", the next copy sees "llo", and
        // removing those 3 leaves size 0, so one more read of 3 fails.
        log += "remove=" + read(2, true) + "\n";
        log += "rest=" + read(3, false) + "\n";
        log += "remove rest=" + read(3, true) + "\n";
        log += "size=" + std::to_string(request->GetContentSize()) + "\n";
        log += "remove again=" + read(3, true) + "\n";
        request->SetResponseString(log);
    });
    EXPECT_EQ(server.Send("POST", "/", "hello").body,
              "size=5\n"
              "copy=hello\n"
              "copy again=hello\n"
              "zero=ok\n"
              "too long=Required length of data buffer more than exists. (0)\n"
              "remove=he\n"
              "rest=llo\n"
              "remove rest=llo\n"
              "size=0\n"
              "remove again=Required length of data buffer more than exists. (0)\n");
}

TEST(HttpRequest, GetHeaderAttrIgnoresCase) {
    TestServer server([](RequestPtr request, void*) {
        request->SetResponseString(request->GetHeaderAttr("x-custom") + "|" +
                                   request->GetHeaderAttr("X-OTHER") + "|" +
                                   request->GetHeaderAttr("Absent"));
    });
    EXPECT_EQ(server.Send("GET", "/", "", {"X-Custom: value one", "x-other: 2"}).body,
              "value one|2|");
}

TEST(HttpRequest, SetResponseAttrAddsLines) {
    TestServer server([](RequestPtr request, void*) {
        request->SetResponseAttr("X-Dup", "a");
        request->SetResponseAttr("X-Dup", "b");
        // A refused value leaves the object usable.
        std::string outcome =
            Outcome([&] { request->SetResponseAttr("X-Bad", "a\r\nInjected: 1"); });
        request->SetResponseString(outcome);
    });
    RawResponse response = server.Send("GET", "/");
    EXPECT_EQ(response.HeaderValues("X-Dup"), (std::vector<std::string>{"a", "b"}));
    // Would hold "1" if the line break in the refused value had reached the wire.
    EXPECT_EQ(response.Header("Injected"), "");
    EXPECT_EQ(response.body, "Failed to set response header attribute. (0)");
}

TEST(HttpRequest, SetResponseCodeAloneGivesEmptyBody) {
    TestServer server([](RequestPtr request, void*) { request->SetResponseCode(404); });
    RawResponse response = server.Send("GET", "/");
    // The trailing space belongs to the expected line: a code set alone brings no reason phrase.
    EXPECT_EQ(response.statusLine, "HTTP/1.1 404 ");
    EXPECT_EQ(response.Header("Content-Length"), "0");
    EXPECT_EQ(response.body, "");
}

TEST(HttpRequest, SetResponseStringIsVerbatimUpToNul) {
    TestServer server([](RequestPtr request, void*) {
        // Percent signs are not treated as a format; the return value is the 10 bytes added. The
        // second call appends to the first, and only "ab" of its 5 bytes goes out.
        int written = request->SetResponseString("100%s %d%%");
        request->SetResponseString(std::string("ab\0cd", 5));
        request->SetResponseAttr("X-Written", std::to_string(written));
    });
    RawResponse response = server.Send("GET", "/");
    EXPECT_EQ(response.body, "100%s %d%%ab");
    EXPECT_EQ(response.Header("X-Written"), "10");
}

TEST(HttpRequest, SetResponseBufKeepsItsOwnCopy) {
    std::string expected;
    for (int i = 0; i < 300000; ++i) {
        expected.push_back(static_cast<char>('a' + i % 26));
    }
    TestServer server([&expected](RequestPtr request, void*) {
        {
            std::vector<char> data(expected.begin(), expected.end());
            EXPECT_EQ(request->SetResponseBuf(data.data(), static_cast<uint32_t>(data.size())), 0);
            // Overwrites the source before the reply is read; a response that only pointed at it
            // would show "!" or freed memory.
            std::fill(data.begin(), data.end(), '!');
        }
        EXPECT_EQ(request->SetResponseBuf(nullptr, 0), 0);
    });
    RawResponse response = server.Send("GET", "/");
    EXPECT_EQ(response.status, 200);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes.
    EXPECT_TRUE(response.body == expected) << "body of " << response.body.size() << " bytes";
}

TEST(HttpRequest, SetResponseFileSendsRegularFilesOnly) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string content;
    for (int i = 0; i < 100000; ++i) {
        // 7 shares no factor with 256, so the pattern runs through every byte value, NUL and line
        // breaks included.
        content.push_back(static_cast<char>(i * 7));
    }
    dir.Write("content.bin", content);
    dir.Write("empty.bin", "");
    ASSERT_TRUE(std::filesystem::create_directory(dir.path + "/folder"));
    // A sparse 2 GiB file: too large for a 32-bit size.
    dir.Write("huge.bin", "");
    // 0x80000000 is 2147483648, one more than a signed 32-bit integer can hold.
    std::filesystem::resize_file(dir.path + "/huge.bin", 0x80000000LL);

    struct {
        const char* name;
        int status;
        std::string reason;
        std::string body;
    } cases[] = {
        {"/content.bin", 200, "", content},       {"/empty.bin", 200, "", ""},
        {"/missing.bin", 404, kNotFoundPage, ""}, {"/folder", 404, kNotFoundPage, ""},
        {"/huge.bin", 500, kInternalPage, ""},
    };
    // Declared after the folder, so the server is destroyed first and its files exist for as long
    // as it can serve them.
    TestServer server([&dir](RequestPtr request, void*) {
        request->SetResponseFile(dir.path + request->GetPath());
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawResponse response = server.Send("GET", c.name);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.reason, c.reason);
        if (c.status == 200) {
            EXPECT_TRUE(response.body == c.body) << "body of " << response.body.size() << " bytes";
        }
    }
}

TEST(HttpRequest, GetRequestInfoDescribesTheRequest) {
    // A body of 10240 bytes is shown whole, one of 10241 is left blank. The path appears without
    // its query, and OPTIONS is written as "OPTION".
    struct {
        const char* method;
        const char* target;
        std::string body;
        int code;
        std::string want;
    } cases[] = {
        {"GET", "/system/getSystemInfo", "", 200,
         "127.0.0.1:8064 - [GET] - [ /system/getSystemInfo ] - [  ] - [200 ]"},
        {"POST", "/x?q=1", "{\"path\":\"/\"}", 201,
         "127.0.0.1:8064 - [POST] - [ /x ] - [ {\"path\":\"/\"} ] - [201 ]"},
        {"PUT", "/", "", 200, "127.0.0.1:8064 - [PUT] - [ / ] - [  ] - [200 ]"},
        {"HEAD", "/h", "", 200, "127.0.0.1:8064 - [HEAD] - [ /h ] - [  ] - [200 ]"},
        {"OPTIONS", "/o", "", 200, "127.0.0.1:8064 - [OPTION] - [ /o ] - [  ] - [200 ]"},
        {"POST", "/big", std::string(10240, 'b'), 200,
         "127.0.0.1:8064 - [POST] - [ /big ] - [ " + std::string(10240, 'b') + " ] - [200 ]"},
        {"POST", "/big", std::string(10241, 'b'), 200,
         "127.0.0.1:8064 - [POST] - [ /big ] - [  ] - [200 ]"},
    };
    TestServer server([](RequestPtr request, void*) {
        // Set before the description is taken, because the description includes the response code.
        request->SetResponseCode(request->GetPath() == "/x" ? 201 : 200);
        std::string info = request->GetRequestInfo();
        // Nothing was consumed by the description.
        request->SetResponseAttr("X-Left", std::to_string(request->GetContentSize()));
        // Sent in a header since a HEAD reply carries no body.
        request->SetResponseAttr("X-Info", info);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        std::string request = std::string(c.method) + " " + c.target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:8064\r\nConnection: close\r\n" +
                              "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" +
                              c.body;
        RawResponse response = TestHttp::Exchange(server.Port(), request);
        EXPECT_EQ(response.status, c.code);
        EXPECT_EQ(response.Header("X-Info"), c.want);
        EXPECT_EQ(response.Header("X-Left"), std::to_string(c.body.size()));
    }
    // DELETE makes the handler fail, so the 500 page replaces the code 200 it had already set.
    EXPECT_EQ(server.Send("DELETE", "/").reason, kInternalPage);
}

}  // namespace
