/*
 * Sends HTTP requests to a running MediaServer and compares the status line, headers and body of
 * each reply with texts worked out on the test machine. The MediaServerTest cases share one server
 * and one temporary folder, made once for the suite, so a case must leave both as it found them.
 * The expected documents come from QueryUtsName and ListDirectory, called in the test process, and
 * the server has to return the same bytes. For the cases about concurrency and a failed start, a
 * request object that can block goes straight to Dispatch without a socket. The last two cases
 * stop a server or make its start fail, so they create their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/MediaServer.h"
#include "core/api/DirectoryListing.h"
#include "core/api/UtsName.h"
#include "tests/support/RecordingRequest.h"
#include "tests/support/TestHttpClient.h"

namespace {

using TestHttp::BuildRequest;
using TestHttp::Exchange;
using TestHttp::RawResponse;

// Compared as a whole string, so a change of case or spacing in the charset part fails the table.
const char kJson[] = "application/json;charset=UTF-8";
// The table expects this page in the reason part of the status line, not in the body.
const char k500Page[] =
    "<html><body><hr/><center><h1>500. Internal error.</center><hr/></h1></body></html>";

// Takes the length from GetSize, so a zero byte in the buffer would not cut the text short.
std::string Text(const DataBuffer& buffer) {
    return std::string(buffer.GetData(), buffer.GetSize());
}

// The getSystemInfo document this machine must produce for `port`.
std::string SystemInfoDocument(uint16_t port) {
    // The fields are joined into the document as they are, without JSON escaping.
    UtsName uts{};
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_EQ(QueryUtsName(&uts), 0);
    return std::string("{\"appVersion\":\"" QEL_APP_VERSION "\",\"uts\":[{\"sysname\":\"") +
           uts.sysname + "\",\"nodename\":\"" + uts.nodename + "\",\"release\":\"" + uts.release +
           "\",\"version\":\"" + uts.version + "\",\"machine\":\"" + uts.machine +
           "\"}],\"listeningPort\":" + std::to_string(port) + ",\"ip\":[{\"0\":\"localhost\"}]}";
}

// A folder with one subfolder and one MP4 file, removed at the end.
class Folder {
public:
    Folder() {
        // Written with forward slashes (Windows takes them too), so that the
        // path goes into JSON bodies unescaped.
        std::random_device random;
        // The random suffix keeps test runs on the same machine out of each other's folders.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("qel_app_" + std::to_string(random()));
        std::error_code error;
        // create_directory returns true only for a directory it has just made, so root never names
        // a folder that existed before and that the destructor would delete.
        if (std::filesystem::create_directory(folder, error))
            root = folder.generic_string();
        std::filesystem::create_directories(root + "/sub");
        // Each temporary stream closes at the end of its statement, so both files are complete
        // before a listing is taken.
        std::ofstream(root + "/sub/a.txt") << "a";
        std::ofstream(root + "/clip.mp4") << "not really";
    }
    ~Folder() {
        std::error_code error;
        // The overload with an error code reports a failed removal there instead of throwing,
        // which matters in a destructor.
        std::filesystem::remove_all(root, error);
    }
    // Has no trailing slash; callers append "/sub" or "/nothing" to it.
    std::string root;
};

class MediaServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Port 0 lets the system pick a free port, so runs do not collide; the tests ask
        // HttpPort() for the real one after Initialize.
        server = new MediaServer(0, 0, 4);
        server->Initialize();
        folder = new Folder;
    }
    static void TearDownTestSuite() {
        // The server goes before the folder, so the files are not removed while it may still be
        // answering from them.
        delete server;
        delete folder;
        server = nullptr;
        folder = nullptr;
    }

    // Reads the port anew on each call and hands the rest to Exchange; body and headers may be
    // left out.
    static RawResponse Send(const std::string& method, const std::string& target,
                            const std::string& body = "",
                            const std::vector<std::string>& headers = {}) {
        return Exchange(server->HttpPort(), method, target, body, headers);
    }

    static MediaServer* server;
    static Folder* folder;
};

MediaServer* MediaServerTest::server = nullptr;
Folder* MediaServerTest::folder = nullptr;

// What a reply must look like beyond its status code; the loop over the table turns each value
// into checks.
enum class Want {
    Empty,         // status line code + empty reason, empty body, Server header
    SystemInfo,    // 200 with the getSystemInfo document and the JSON type
    Roots,         // 200 with the listing of the file-system roots
    FolderList,    // 200 with the listing of the test folder
    EmptyListing,  // 200 with {"status":200,"data":[]}
    Page500,       // the HTML error page, no Server header
};

TEST_F(MediaServerTest, RoutingAndFailureTable) {
    // Fatal, because without a listening port every row below would fail for the same reason.
    ASSERT_NE(server->HttpPort(), 0);
    const std::string dir = folder->root;
    const struct {
        const char* method;
        std::string target;
        // A std::string, since one body holds a zero byte in the middle that a C string would end
        // at.
        std::string body;
        int status;
        Want want;
    } cases[] = {
        // First level.
        {"GET", "/", "", 404, Want::Empty},
        {"GET", "///", "", 404, Want::Empty},
        {"GET", "/nosuchroute/x", "", 404, Want::Empty},
        {"GET", "/vod/x", "", 404, Want::Empty},
        {"GET", "/getSystemInfo", "", 404, Want::Empty},
        {"GET", "/System/getSystemInfo", "", 404, Want::Empty},
        {"OPTIONS", "/system/getSystemInfo", "", 200, Want::Empty},
        {"OPTIONS", "/nosuchroute", "", 200, Want::Empty},
        {"OPTIONS", "/", "", 200, Want::Empty},
        {"GET", "/web/nosuch.html", "", 200, Want::Empty},
        {"POST", "/web", "x", 200, Want::Empty},
        {"GET", "/media/live/x", "", 200, Want::Empty},
        {"DELETE", "/system/getSystemInfo", "", 500, Want::Page500},
        {"PATCH", "/web/x", "", 500, Want::Page500},
        // The system service.
        {"GET", "/system/getSystemInfo", "", 200, Want::SystemInfo},
        {"GET", "/system//getSystemInfo//", "", 200, Want::SystemInfo},
        {"GET", "///system///getSystemInfo", "", 200, Want::SystemInfo},
        {"GET", "//system//getSystemInfo", "", 200, Want::SystemInfo},
        {"GET", "//system//getSystemInfo?x=//y", "", 200, Want::SystemInfo},
        {"GET", "//nosuchroute//x", "", 404, Want::Empty},
        {"POST", "/system/getSystemInfo", "{\"path\":\"\"}", 200, Want::SystemInfo},
        {"PUT", "/system/getSystemInfo", "ignored", 200, Want::SystemInfo},
        {"GET", "/system/getSystemInfo/extra?path=x&y", "", 200, Want::SystemInfo},
        {"GET", "/system/getSystemInfo?", "", 200, Want::SystemInfo},
        {"GET", "/system", "", 404, Want::Empty},
        {"GET", "/system/", "", 404, Want::Empty},
        {"GET", "/system/GetSystemInfo", "", 404, Want::Empty},
        {"GET", "/system/getMediaInfo", "", 404, Want::Empty},
        {"GET", "/system/vod", "", 404, Want::Empty},
        {"GET", "/system/getDirectoryContent", "", 404, Want::Empty},
        {"PUT", "/system/getDirectoryContent", "{\"path\":\"\"}", 404, Want::Empty},
        // getDirectoryContent bodies.
        {"POST", "/system/getDirectoryContent", "{\"path\":\"\"}", 200, Want::Roots},
        {"POST", "/system/getDirectoryContent/x?y=1", " {\"path\":\"\"} \n", 200, Want::Roots},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"" + dir + "\"}", 200,
         Want::FolderList},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"" + dir + "\",\"path\":\"/\"}", 200,
         Want::FolderList},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"" + dir + "\\u0000/sub\"}", 200,
         Want::FolderList},
        {"POST", "/system/getDirectoryContent",
         "{\"path\":\"" + dir + "\"}" + std::string(1, '\0') + "trailing", 200, Want::FolderList},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"" + dir + "/nothing\"}", 200,
         Want::EmptyListing},
        {"POST", "/system/getDirectoryContent", "{\"Path\":\"\"}", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "[{\"path\":\"\"}]", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"\"}x", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"\"}{}", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "{\"path\":5}", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "{\"path\":null}", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "{\"path\":[\"/\"]}", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "{\"path\":{}}", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "{\"other\":\"/\"}", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "\"/\"", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"\"", 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", std::string(5120, '[') + std::string(5120, ']'),
         404, Want::Empty},
        {"POST", "/system/getDirectoryContent", std::string(10240, '['), 404, Want::Empty},
        {"POST", "/system/getDirectoryContent", std::string(10240, '{'), 404, Want::Empty},
        // A request path that is not UTF-8 ends in the 500 page.
        {"POST", "/system/getDirectoryContent", "{\"path\":\"/tmp/\xFF\"}", 500, Want::Page500},
        {"POST", "/system/getDirectoryContent", "{\"path\":\"/\\udc80\"}", 500, Want::Page500},
    };

    const std::string systemInfo = SystemInfoDocument(server->HttpPort());
    // The rows compare with ListDirectory's own result, so they test that the service passes on
    // the right path and returns the listing unchanged. Whether the listing text is right is
    // checked once, after the loop.
    const std::string roots = Text(ListDirectory(""));
    const std::string folderList = Text(ListDirectory(dir));
    for (const auto& c : cases) {
        // Cut to 60 characters because some bodies are 10240 bytes long.
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " body " + c.body.substr(0, 60));
        const RawResponse r = Send(c.method, c.target, c.body);
        // Ends the whole table at the first request without a reply, since the later checks would
        // have nothing to look at.
        ASSERT_TRUE(r.received);
        EXPECT_EQ(r.statusLine.substr(0, 9), "HTTP/1.1 ");
        EXPECT_EQ(r.status, c.status);
        // Handled apart from the other kinds, since here the reason is filled and the Server
        // header is missing; continue skips the checks that expect the opposite.
        if (c.want == Want::Page500) {
            EXPECT_EQ(r.reason, k500Page);
            EXPECT_TRUE(r.HeaderValues("Server").empty());
            continue;
        }
        EXPECT_EQ(r.reason, "");
        // Comparing the whole list also proves that the header occurs exactly once.
        EXPECT_EQ(r.HeaderValues("Server"), std::vector<std::string>{"orlandewerk"});
        EXPECT_TRUE(r.HeaderValues("Allow").empty());
        switch (c.want) {
            case Want::Empty:
                EXPECT_EQ(r.body, "");
                // Only rules out the JSON type; a reply with another Content-Type, or with none,
                // passes.
                EXPECT_NE(r.HeaderValues("Content-Type"), std::vector<std::string>{kJson});
                break;
            case Want::SystemInfo:
                EXPECT_EQ(r.body, systemInfo);
                EXPECT_EQ(r.HeaderValues("Content-Type"), std::vector<std::string>{kJson});
                break;
            case Want::Roots:
                EXPECT_EQ(r.body, roots);
                EXPECT_EQ(r.HeaderValues("Content-Type"), std::vector<std::string>{kJson});
                break;
            case Want::FolderList:
                EXPECT_EQ(r.body, folderList);
                EXPECT_EQ(r.HeaderValues("Content-Type"), std::vector<std::string>{kJson});
                break;
            case Want::EmptyListing:
                EXPECT_EQ(r.body, "{\"status\":200,\"data\":[]}");
                EXPECT_EQ(r.HeaderValues("Content-Type"), std::vector<std::string>{kJson});
                break;
            // Already dealt with before the switch; listed so that the switch names every
            // enumerator.
            case Want::Page500:
                break;
        }
    }
    // The folder listing itself: the subfolder, then the file.
    // Windows joins a folder with a backslash (escaped in JSON), Linux with "/".
#ifdef _WIN32
    const std::string folderJoin = "\\\\";
#else
    const std::string folderJoin = "/";
#endif
    // Also shows that the listing is one level deep: a.txt inside sub does not appear. "last" is
    // false for the folder and true for the file.
    EXPECT_EQ(folderList, "{\"status\":200,\"data\":[{\"label\":\"sub\",\"path\":\"" + dir +
                              folderJoin +
                              "sub\",\"last\":false},{\"label\":\"clip.mp4\",\"path\":\"" + dir +
                              "/clip.mp4\",\"last\":true}]}");
}

// A body of exactly 10240 bytes is read; one byte more is not.
TEST_F(MediaServerTest, BodyLimitIs10240Bytes) {
    const std::string dir = folder->root;
    // Left without its closing brace, so that padding can go in before it.
    const std::string head = "{\"path\":\"" + dir + "\"";
    for (const size_t size : {size_t(10239), size_t(10240), size_t(10241), size_t(20000)}) {
        // Spaces before the brace are legal JSON, so size alone decides the outcome. With a head
        // of 40 characters and a size of 10239, 10198 spaces are added: 40 + 10198 + 1 = 10239.
        std::string body = head + std::string(size - head.size() - 1, ' ') + "}";
        ASSERT_EQ(body.size(), size);
        const RawResponse r = Send("POST", "/system/getDirectoryContent", body);
        ASSERT_TRUE(r.received) << size;
        if (size <= 10240) {
            EXPECT_EQ(r.status, 200) << size;
            EXPECT_EQ(r.body, Text(ListDirectory(dir))) << size;
        } else {
            // The same answer as for an empty body in the table above. 20000 also stays below the
            // 64 KiB limit, so it gives 404 and not 413.
            EXPECT_EQ(r.status, 404) << size;
            EXPECT_EQ(r.body, "") << size;
        }
    }
}

// HEAD is not among the allowed methods: 405 with the Allow header and no
// body, before any route runs (a segment is neither cut nor its session
// moved); the connection stays usable. Bodies over 64 KiB are refused with
// 413 from their Content-Length, without being read; headers over 32 KiB 400.
TEST_F(MediaServerTest, HeadAndOversizedRequestsAreRefused) {
    const uint16_t port = server->HttpPort();
    for (const char* target : {"/system/getSystemInfo", "/media/vod/0123456789abcdef/0.ts", "/"}) {
        SCOPED_TRACE(target);
        const RawResponse head = Send("HEAD", target);
        EXPECT_EQ(405, head.status);
        EXPECT_EQ(std::vector<std::string>{"GET, POST, OPTIONS"}, head.HeaderValues("Allow"));
        EXPECT_EQ("", head.body);
    }
    // Kept alive: the GET after the HEAD on the same connection is answered.
    const std::string both = "HEAD /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                             BuildRequest(port, "GET", "/system/getSystemInfo");
    // One RawResponse holds both answers. The reply to HEAD has no body, so the document of the
    // GET is searched for in what follows the first headers.
    const std::string answers = TestHttp::Exchange(port, both).body;
    EXPECT_NE(std::string::npos, answers.find(SystemInfoDocument(port))) << answers;

    // Announces 400000000 bytes but sends none of them, so the 413 can only come from the header.
    const RawResponse huge = Exchange(
        port, BuildRequest(port, "POST", "/media/getMediaInfo", "", {"Content-Length: 400000000"}));
    EXPECT_EQ(413, huge.status);
    // 65537 is 64 * 1024 + 1, the first size refused with 413. The 65536 spaces below pass this
    // limit and end in 404, being over the 10240 bytes that the service reads.
    EXPECT_EQ(413, Send("POST", "/system/getDirectoryContent", std::string(65537, ' ')).status);
    EXPECT_EQ(404, Send("POST", "/system/getDirectoryContent", std::string(65536, ' ')).status);
    // 40000 characters in a single header exceed the 32 KiB (32768 bytes) allowed.
    EXPECT_EQ(
        400,
        Send("GET", "/system/getSystemInfo", "", {"X-Big: " + std::string(40000, 'a')}).status);
}

// An empty GET /web that holds Dispatch at its first call (the Server
// header) until the test lets it go.
class HeldRequest : public RecordingRequest {
public:
    HeldRequest() : RecordingRequest("/web/held") {}

    // Returns at once if the request has already entered: the flag is tested before waiting, so an
    // earlier notification is not lost.
    void WaitUntilEntered() {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [this] { return entered; });
    }
    // May be called before Dispatch too. The flag stays set, so the request then passes through
    // without blocking.
    void Release() {
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
        changed.notify_all();
    }

    // Reports the entry, then blocks the dispatching thread until Release. Later calls for the
    // same request find released set and go straight on.
    int SetResponseAttr(const std::string& name, const std::string& value) override {
        {
            std::unique_lock<std::mutex> guard(mutex);
            entered = true;
            changed.notify_all();
            // wait gives up the mutex while it sleeps; otherwise Release could not take it to set
            // the flag.
            changed.wait(guard, [this] { return released; });
        }
        // Runs after the inner block has freed the mutex, so the lock is not held during the base
        // call.
        return RecordingRequest::SetResponseAttr(name, value);
    }

private:
    // Guards both flags, which only ever change from false to true; one condition variable serves
    // both directions, hence notify_all.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// While one request is inside Dispatch, other requests are still served: no
// lock is held across a request.
TEST_F(MediaServerTest, RequestsRunWhileAnotherIsInsideDispatch) {
    auto held = std::make_shared<HeldRequest>();
    std::thread first([&] { server->Dispatch(held); });
    // Without this wait the second request could be finished before the first one enters Dispatch,
    // and the test would prove nothing.
    held->WaitUntilEntered();

    const RawResponse second = Send("GET", "/system/getSystemInfo");
    // These checks must not be fatal: an early return would skip Release and join, and destroying
    // a thread that is still joinable ends the program.
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, SystemInfoDocument(server->HttpPort()));

    held->Release();
    first.join();
}

// Several clients at once all get complete, correct answers.
TEST_F(MediaServerTest, ParallelClientsAllAnswered) {
    const std::string listing = Text(ListDirectory(folder->root));
    const std::string body = "{\"path\":\"" + folder->root + "\"}";
    // Declared after body, so destroyed before it. A future from std::async waits for its task, so
    // the tasks' reference to body stays valid even on an early exit.
    std::vector<std::future<RawResponse>> replies;
    for (int i = 0; i < 8; ++i) {
        // launch::async forces a thread for each call; with the default policy the calls could be
        // put off until get() and run one after another.
        replies.push_back(std::async(
            std::launch::async, [&] { return Send("POST", "/system/getDirectoryContent", body); }));
    }
    for (auto& reply : replies) {
        const RawResponse r = reply.get();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, listing);
    }
}

TEST(MediaServer, InitializeTwiceCreatesNothingNewAndStopIsIdempotent) {
    MediaServer server(0, 0, 2);
    server.Initialize();
    const uint16_t port = server.HttpPort();
    ASSERT_NE(port, 0);
    // With port 0 a second listener would get a port of its own, so the unchanged number below
    // shows that none was opened.
    server.Initialize();
    EXPECT_EQ(server.HttpPort(), port);
    const RawResponse r = Exchange(port, BuildRequest(port, "GET", "/system/getSystemInfo", ""));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, SystemInfoDocument(port));
    server.Stop();
    server.Stop();
    EXPECT_FALSE(Exchange(port, BuildRequest(port, "GET", "/", "")).received);
}

// A port that is taken: Initialize fails with the reason for the user, prints
// nothing itself, and starts no service (Dispatch answers as without them).
TEST(MediaServer, TakenPortFailsTheStartAndSaysWhy) {
    MediaServer first(0, 0, 1);
    ASSERT_TRUE(first.Initialize());
    EXPECT_EQ(first.StartupFailure(), "");
    const uint16_t port = first.HttpPort();
    ASSERT_NE(port, 0);

    // Asks for the very port the first server is listening on, which must still be running at this
    // point.
    MediaServer second(port, 0, 2);
    testing::internal::CaptureStdout();
    // Not fatal, so that the capture started above is always ended by the next line.
    EXPECT_FALSE(second.Initialize());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(second.StartupFailure(), "QelMediaServer cannot start: port " + std::to_string(port) +
                                           " is in use by another program");
    // After a failed start HttpPort still gives the port that was asked for.
    EXPECT_EQ(second.HttpPort(), port);

    auto held = std::make_shared<HeldRequest>();
    // Released before Dispatch, because this thread makes the call itself and nobody else could
    // let it go.
    held->Release();
    second.Dispatch(held);  // no service yet: no crash
    // Stop must also work after a start that failed, and must leave the first server's listener
    // alone, as the last request checks.
    second.Stop();

    // The first one still serves.
    EXPECT_EQ(Exchange(port, BuildRequest(port, "GET", "/system/getSystemInfo", "")).status, 200);
}

}  // namespace
