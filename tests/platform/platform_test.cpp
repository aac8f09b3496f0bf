// The text rules of the platform layer (both systems' folder joins, the drive
// strings, the architecture codes) and the descriptor limit, checked on every
// system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/Platform.h"

namespace {

struct JoinCase {
    const char* path;
    const char* name;
    const char* want;
};

// Either slash at the end of the path counts as a separator, so C:/Music/ gains nothing more,
// while C:/Music gets a backslash although it uses forward slashes itself. A drive letter with a
// bare colon gets no separator either: on Windows C:Music means Music under the current folder of
// drive C, and C:\Music would be another place. The last row holds UTF-8 bytes above 0x7F, which
// must come through unchanged.
TEST(PlatformJoin, WindowsRule) {
    const JoinCase cases[] = {
        {"C:\\", "Music", "C:\\Music"},
        {"C:\\Music", "Live", "C:\\Music\\Live"},
        {"C:/Music", "Live", "C:/Music\\Live"},
        {"C:/Music/", "Live", "C:/Music/Live"},
        {"C:", "Music", "C:Music"},
        {"d:", "Music", "d:Music"},
        {"1:", "Music", "1:\\Music"},  // not a drive letter
        {"C:\\Music\\", "Live", "C:\\Music\\Live"},
        {"Music", "Live", "Music\\Live"},
        {"\xE9\x9F\xB3\xE4\xB9\x90", "Live", "\xE9\x9F\xB3\xE4\xB9\x90\\Live"},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(Platform::JoinWindowsFolder(c.path, c.name), c.want) << c.path << " + " << c.name;
}

TEST(PlatformJoin, PosixRule) {
    const JoinCase cases[] = {
        {"/", "home", "/home"},
        {"/home", "me", "/home/me"},
        {"/home/", "me", "/home/me"},
        {"C:\\", "Music", "C:\\/Music"},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(Platform::JoinPosixFolder(c.path, c.name), c.want) << c.path << " + " << c.name;
}

// The two tests above call each rule by name on every system; this one checks which rule
// JoinFolder picks for the system it was built on, and that SystemTag agrees.
TEST(PlatformJoin, SystemRuleIsOneOfThem) {
#ifdef _WIN32
    EXPECT_EQ(Platform::JoinFolder("C:\\Music", "Live"), "C:\\Music\\Live");
    EXPECT_STREQ(Platform::SystemTag(), "windows");
#else
    EXPECT_EQ(Platform::JoinFolder("/home", "me"), "/home/me");
    EXPECT_STREQ(Platform::SystemTag(), "linux");
#endif
}

// Two separators at the very start decide, in either direction or mixed, as in \/server. One
// leading backslash is not enough, and the pair in a\\b does not count because it is not at the
// start.
TEST(PlatformPaths, NetworkAndDevicePathsAreRecognised) {
    for (const char* path : {"\\\\server\\share\\a.mp4", "//server/share/a.mp4", "\\/server",
                             "\\\\?\\C:\\a.mp4", "\\\\.\\PhysicalDrive0"})
        EXPECT_TRUE(Platform::IsWindowsNetworkOrDevicePath(path)) << path;
    for (const char* path : {"", "C:\\a.mp4", "C:", "\\a.mp4", "/home/a.mp4", "a\\\\b"})
        EXPECT_FALSE(Platform::IsWindowsNetworkOrDevicePath(path)) << path;
}

// Both functions run on each row on every system, so a row states two answers. A shared text
// prefix is not enough: /media/ab begins with /media/a but is a different component. With C:\Media
// as the folder, C:\Media\x.mp4 is outside by the POSIX rule, where the backslash is part of a
// name, yet C:\Media/x.mp4 is inside, because a real slash follows the folder's text. An empty
// folder contains nothing.
TEST(PlatformPaths, InsideFolderByWholeComponents) {
    const struct {
        const char* path;
        const char* folder;
        bool posix;
        bool windows;
    } cases[] = {
        {"/media/a", "/media/a", true, true},
        {"/media/a/x.mp4", "/media/a", true, true},
        {"/media/ab", "/media/a", false, false},
        {"/media/ab/x.mp4", "/media/a", false, false},
        {"/media", "/media/a", false, false},
        {"/media/a", "/", true, true},
        {"/media/A/x.mp4", "/media/a", false, true},  // case counts on Linux only
        {"C:\\Media\\x.mp4", "C:\\Media", false, true},
        {"C:\\Media\\x.mp4", "c:\\media", false, true},
        {"C:\\Mediab\\x.mp4", "C:\\Media", false, false},
        {"C:\\Media/x.mp4", "C:\\Media", true, true},
        {"C:\\x.mp4", "C:\\", false, true},
        {"D:\\Media\\x.mp4", "C:\\Media", false, false},
        {"/media/a", "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::IsInsidePosixFolder(c.path, c.folder), c.posix)
            << c.path << " in " << c.folder;
        EXPECT_EQ(Platform::IsInsideWindowsFolder(c.path, c.folder), c.windows)
            << c.path << " in " << c.folder;
    }
}

TEST(PlatformDrives, DriveStringsBuffer) {
    // Each root takes four bytes with its terminator, so the three make the 12 passed below as the
    // reported length; the empty string that closes the list is not counted in it.
    const char strings[] = "C:\\\0D:\\\0Z:\\\0\0";
    char buffer[260] = {};
    std::copy(std::begin(strings), std::end(strings), buffer);
    const std::vector<std::string> all{"C:\\", "D:\\", "Z:\\"};
    EXPECT_EQ(Platform::DriveRootsFromDriveStrings(buffer, sizeof buffer, 12), all);
    // The reported length decides only whether the buffer is read.
    EXPECT_EQ(Platform::DriveRootsFromDriveStrings(buffer, sizeof buffer, 260), all);
    // Failure (0) and "needs a larger buffer" (more than its size) list nothing.
    EXPECT_TRUE(Platform::DriveRootsFromDriveStrings(buffer, sizeof buffer, 0).empty());
    EXPECT_TRUE(Platform::DriveRootsFromDriveStrings(buffer, sizeof buffer, 261).empty());
    // A buffer filled to its end without the closing empty string.
    char full[8];
    std::fill(std::begin(full), std::end(full), 'X');
    // With no terminator anywhere in the array, the buffer size is the only thing that can end the
    // scan. The eight bytes come back as one string, and reading on for a zero would leave the
    // array.
    EXPECT_EQ(Platform::DriveRootsFromDriveStrings(full, sizeof full, 8),
              std::vector<std::string>{"XXXXXXXX"});
}

TEST(PlatformSystem, ArchitectureCodes) {
    const std::pair<unsigned, const char*> cases[] = {{0, "x86"},      {6, "ia64"},
                                                      {9, "x86_64"},   {5, "unknown"},
                                                      {12, "unknown"}, {0xFFFF, "unknown"}};
    // Codes outside the three named ones give the text "unknown", up to the largest 16-bit value.
    for (const auto& c : cases)
        EXPECT_STREQ(Platform::ArchitectureName(c.first), c.second) << c.first;
}

TEST(PlatformSystem, UtsNameIsFilled) {
    Platform::StartSockets();
    Platform::UtsName uts;
    ASSERT_EQ(Platform::QueryUtsName(uts), 0);
#ifdef _WIN32
    EXPECT_EQ(uts.sysname, "Windows");
    EXPECT_FALSE(uts.release.empty());
    // No character outside the digits may be found, so a release with a dot or a suffix fails.
    EXPECT_EQ(uts.release.find_first_not_of("0123456789"), std::string::npos) << uts.release;
    EXPECT_EQ(uts.machine, "x86_64");
#else
    EXPECT_EQ(uts.sysname, "Linux");
#endif
    EXPECT_FALSE(uts.nodename.empty());
    int major = -1, minor = -1;
    char end = 0;
    // The trailing %c catches leftovers: 10.0 converts two fields and passes, 10.0.1 converts
    // three and 10 only one, so both fail.
    EXPECT_EQ(std::sscanf(uts.version.c_str(), "%d.%d%c", &major, &minor, &end), 2) << uts.version;
}

// Run in a child, whose limit may be lowered; returns the failed step or 0.
int ReadTheLimitSet() {
    if (!Platform::SetDescriptorLimit(64))
        return 1;
    if (Platform::DescriptorLimit() != 64)
        return 2;
    // Raising may or may not change the limit in the child, so no fixed number is expected, only
    // that the returned value is the one then in force.
    if (Platform::RaiseDescriptorLimit() != Platform::DescriptorLimit())
        return 3;
    return 0;
}

TEST(PlatformDescriptors, TheLimitReadIsTheOneInForce) {
    EXPECT_GT(Platform::DescriptorLimit(), 0u);
    // Setting the value that was just raised to asks for no new limit, so a refusal here means
    // that the system has none to set, and the test is skipped.
    if (!Platform::SetDescriptorLimit(Platform::RaiseDescriptorLimit()))
        GTEST_SKIP() << "no descriptor limit to set on this system";
    // The statement runs in the death test's child, so the limit of 64 never reaches the other
    // tests. The failed step becomes the exit code, and _Exit ends the child without running exit
    // handlers or static destructors.
    EXPECT_EXIT(std::_Exit(ReadTheLimitSet()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
