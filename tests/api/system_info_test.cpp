/*
 * These tests compare the system information document and the Linux queries behind it with values
 * worked out independently. The document test takes its host values from QueryUtsName, so it
 * proves the layout and member order, while the next test holds those same values against uname
 * and gethostname. The last two tests feed fixed input to Platform and don't depend on the
 * machine.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <string>

#include "core/api/SystemInfo.h"
#include "core/api/UtsName.h"
#include "core/platform/Platform.h"

namespace {

TEST(WriteSystemInfo, DocumentShapeMemberOrderAndPort) {
    UtsName uts{};
    ASSERT_EQ(QueryUtsName(&uts), 0);
    const SystemInfo info{"0.0.1", 18064};
    const DataBuffer body = info.WriteSystemInfo();
    // The host values go in unescaped, so the comparison holds as long as none of them contains a
    // character that JSON has to escape.
    const std::string want = std::string("{\"appVersion\":\"0.0.1\",\"uts\":[{\"sysname\":\"") +
                             uts.sysname + "\",\"nodename\":\"" + uts.nodename +
                             "\",\"release\":\"" + uts.release + "\",\"version\":\"" + uts.version +
                             "\",\"machine\":\"" + uts.machine +
                             "\"}],\"listeningPort\":18064,\"ip\":[{\"0\":\"localhost\"}]}";
    EXPECT_EQ(std::string(body.GetData(), body.GetSize()), want);
}

TEST(QueryUtsName, ReportsTheKernelAndHost) {
    struct utsname kernel {};
    ASSERT_EQ(uname(&kernel), 0);
    char host[256] = {};
    // The buffer starts zeroed and its last byte is held back, so a truncated name still ends in a
    // zero.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);

    UtsName uts{};
    ASSERT_EQ(QueryUtsName(&uts), 0);
    EXPECT_STREQ(uts.sysname, "Linux");
    EXPECT_STREQ(uts.release, kernel.release);
    EXPECT_STREQ(uts.nodename, host);
    EXPECT_EQ(std::string(uts.machine), Platform::MachineName(kernel.machine));
    // "%i.%i" of the kernel release's leading numbers.
    int major = -1, minor = -1;
    // A release such as "6.8.0-45-generic" gives 6 and 8, so the version has to read "6.8".
    ASSERT_EQ(sscanf(kernel.release, "%i.%i", &major, &minor), 2);
    EXPECT_EQ(std::string(uts.version), std::to_string(major) + "." + std::to_string(minor));
}

TEST(MachineName, MapsUnameArchitectures) {
    const struct {
        const char* uname;
        const char* want;
    } cases[] = {
        {"x86_64", "x86_64"},  {"amd64", "x86_64"},    {"i386", "x86"},  {"i486", "x86"},
        {"i586", "x86"},       {"i686", "x86"},        {"ia64", "ia64"}, {"aarch64", "unknown"},
        {"armv7l", "unknown"}, {"riscv64", "unknown"}, {"", "unknown"},  {"X86_64", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::MachineName(c.uname), c.want) << c.uname;
}

TEST(FileSystemRootsFromMountTable, RootFirstThenRealMountsOnce) {
    const std::string table =
        "sysfs /sys sysfs rw,nosuid 0 0\n"
        "proc /proc proc rw 0 0\n"
        "udev /dev devtmpfs rw 0 0\n"
        "devpts /dev/pts devpts rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "/dev/sda2 /home ext4 rw 0 0\n"
        "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
        "/dev/sdc1 /sys/odd ext4 rw 0 0\n"
        "/dev/sdc2 /devices ext4 rw 0 0\n"
        "/dev/sda2 /home ext4 rw 0 0\n"
        "overlay /srv/data overlay rw 0 0\n"
        "garbage-line\n"
        "\n";
    // "/sys/odd" is left out although its source is a disk, while "/devices" stays, so "/dev" must
    // match as a whole path component and not as a bare prefix. The escape \040 in the table
    // becomes a space, and the repeated "/home" appears once.
    const std::vector<std::string> want = {"/", "/home", "/media/usb stick", "/devices",
                                           "/srv/data"};
    EXPECT_EQ(Platform::FileSystemRootsFromMountTable(table), want);
}

}  // namespace
