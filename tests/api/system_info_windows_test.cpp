// getSystemInfo on Windows: the Windows version query, the processor
// architecture and the host name through Windows Sockets.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "core/api/SystemInfo.h"
#include "core/api/UtsName.h"

namespace {

TEST(WindowsSystemInfo, DocumentFromTheWindowsQueries) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    UtsName uts{};
    ASSERT_EQ(QueryUtsName(&uts), 0);
    EXPECT_STREQ(uts.sysname, "Windows");
    EXPECT_STREQ(uts.nodename, host);
    EXPECT_STREQ(uts.machine, "x86_64");
    const std::string release = uts.release;
    EXPECT_FALSE(release.empty());
    EXPECT_EQ(release.find_first_not_of("0123456789"), std::string::npos) << release;
    int major = -1, minor = -1;
    char rest = 0;
    EXPECT_EQ(std::sscanf(uts.version, "%i.%i%c", &major, &minor, &rest), 2) << uts.version;

    const DataBuffer body = SystemInfo{"0.0.1", 8064}.WriteSystemInfo();
    EXPECT_EQ(
        std::string(body.GetData(), body.GetSize()),
        std::string("{\"appVersion\":\"0.0.1\",\"uts\":[{\"sysname\":\"Windows\",\"nodename\":\"") +
            host + "\",\"release\":\"" + release + "\",\"version\":\"" + uts.version +
            "\",\"machine\":\"x86_64\"}],\"listeningPort\":8064,\"ip\":[{\"0\":\"localhost\"}]}");
}

TEST(WindowsSystemInfo, HostNameWithoutStartedSockets) {
    // The test program started Windows Sockets once; without it the query
    // starts them for itself and still finds the host name.
    ASSERT_EQ(WSACleanup(), 0);
    UtsName uts{};
    const int result = QueryUtsName(&uts);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    ASSERT_EQ(result, 0);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    EXPECT_STREQ(uts.nodename, host);
}

}  // namespace
