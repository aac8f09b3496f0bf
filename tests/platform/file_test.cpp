// Platform::ReadOnlyFile and OpenReadOnlyDescriptor on real files in a
// temporary folder: UTF-8 names, positioned reads, offsets past 4 GiB, the
// identity of a file found by its path.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/platform/File.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder of its own, made before the test body and removed with its
// contents after it. The random number in the name keeps test processes that run at the same time
// apart.
class ReadOnlyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder = fs::temp_directory_path() / ("qel_platform_" + std::to_string(random()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code error;
        // The overload with an error code does not throw, so a file that cannot be removed leaves
        // the test's result alone.
        fs::remove_all(folder, error);
    }

    // Writes `content` to the file `utf8Name` in the folder; returns its UTF-8 path.
    std::string Write(const std::string& utf8Name, const std::string& content) {
        const fs::path path = folder / fs::u8path(utf8Name);
        // The unnamed stream is destroyed at the end of this statement, so the content is flushed
        // and the file closed before a test opens it. Binary mode keeps the bytes and the size as
        // given on Windows too.
        std::ofstream(path, std::ios::binary) << content;
        return path.u8string();
    }

    fs::path folder;
};

TEST_F(ReadOnlyFileTest, PositionedReads) {
    const std::string path = Write("clip.mp4", "0123456789");
    const auto file = Platform::ReadOnlyFile::Open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Size(), 10);

    char bytes[16] = {};
    EXPECT_EQ(file->ReadAt(3, bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "3456");
    EXPECT_EQ(file->ReadAt(0, bytes, 2), 2);  // backwards: no position of its own
    EXPECT_EQ(std::string(bytes, 2), "01");
    EXPECT_EQ(file->ReadAt(8, bytes, 16), 2);  // cut at the end
    EXPECT_EQ(std::string(bytes, 2), "89");
    EXPECT_EQ(file->ReadAt(10, bytes, 4), 0);
    EXPECT_EQ(file->ReadAt(1000, bytes, 4), 0);
    // A negative offset is an error (-1), unlike an offset at or past the end, which reads 0
    // bytes.
    EXPECT_EQ(file->ReadAt(-1, bytes, 4), -1);

    EXPECT_TRUE(file->ReadFullyAt(6, bytes, 4));
    EXPECT_EQ(std::string(bytes, 4), "6789");
    // Only 3 bytes are left from offset 7 of 10, so a full read of 4 fails; from offset 6 the 4
    // bytes end exactly at the file's end.
    EXPECT_FALSE(file->ReadFullyAt(7, bytes, 4));
}

TEST_F(ReadOnlyFileTest, Utf8NamesOpen) {
    // Chinese, accented Latin and a character outside the 16-bit range.
    for (const std::string name :
         {"\xE8\xA7\x86\xE9\xA2\x91.mp4", "caf\xC3\xA9 cr\xC3\xA8me.mp4", "\xF0\x9F\x8E\xAC.mp4"}) {
        const std::string path = Write(name, "abc");
        const auto file = Platform::ReadOnlyFile::Open(path);
        ASSERT_TRUE(file) << path;
        EXPECT_EQ(file->Size(), 3);
        const int fd = Platform::OpenReadOnlyDescriptor(path);
        ASSERT_GE(fd, 0) << path;
        char bytes[3];
        EXPECT_EQ(read(fd, bytes, 3), 3);
        EXPECT_EQ(std::string(bytes, 3), "abc");
        // The descriptor is a plain number that nothing closes by itself, so the caller has to.
        close(fd);
    }
}

TEST_F(ReadOnlyFileTest, OnlyRegularFilesOpen) {
    const std::string missing = (folder / "missing.mp4").u8string();
    fs::create_directories(folder / "sub.mp4");
    const std::string directory = (folder / "sub.mp4").u8string();
    for (const std::string& path : {std::string(), missing, directory, std::string("\xFF\xFE.mp4")})
        EXPECT_FALSE(Platform::ReadOnlyFile::Open(path)) << path;
    EXPECT_EQ(Platform::OpenReadOnlyDescriptor(missing), -1);
}

// The identity found by path is the open file's while the file is unchanged,
// and another one once it is rewritten or replaced.
TEST_F(ReadOnlyFileTest, PathIdentityFollowsTheFileOnDisk) {
    const std::string path = Write("clip.mp4", "0123456789");
    Platform::FileIdentity onDisk;
    {
        // Closed before the file is replaced: Windows keeps an open file
        // from being renamed over.
        const auto file = Platform::ReadOnlyFile::Open(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(Platform::PathIdentity(path, &onDisk));
        EXPECT_EQ(onDisk, file->Identity());
    }

    // Same size, written later: only the modification time tells.
    const auto written = fs::last_write_time(path);
    Write("clip.mp4", "9876543210");
    fs::last_write_time(path, written + std::chrono::seconds(1));
    Platform::FileIdentity rewritten;
    ASSERT_TRUE(Platform::PathIdentity(path, &rewritten));
    EXPECT_FALSE(rewritten == onDisk);
    EXPECT_EQ(rewritten.index, onDisk.index);

    // Another file renamed over it, with the same size and time.
    const std::string other = Write("other.mp4", "abcdefghij");
    fs::last_write_time(other, written + std::chrono::seconds(1));
    fs::rename(other, path);
    Platform::FileIdentity replaced;
    ASSERT_TRUE(Platform::PathIdentity(path, &replaced));
    EXPECT_NE(replaced.index, rewritten.index);

    fs::create_directories(folder / "sub.mp4");
    for (const std::string& none :
         {std::string(), (folder / "missing.mp4").u8string(), (folder / "sub.mp4").u8string()})
        EXPECT_FALSE(Platform::PathIdentity(none, &onDisk)) << none;
}

#ifdef _WIN32
TEST_F(ReadOnlyFileTest, NetworkAndDevicePathsAreRefused) {
    for (const char* path : {"\\\\127.0.0.1\\c$\\clip.mp4", "//127.0.0.1/c$/clip.mp4",
                             "\\\\.\\PhysicalDrive0", "\\\\?\\Z:\\clip.mp4"}) {
        EXPECT_FALSE(Platform::ReadOnlyFile::Open(path)) << path;
        EXPECT_EQ(Platform::OpenReadOnlyDescriptor(path), -1) << path;
    }
}
#endif

TEST_F(ReadOnlyFileTest, OffsetsPastFourGiB) {
    // A sparse file of a little over 5 GiB with a marker near its end.
    const int64_t markerAt = (int64_t(5) << 30) + 123;
    const fs::path path = folder / "large.mp4";
    {
        // The inner block closes the stream, and so writes out its buffer, before the file is
        // opened for reading.
        std::ofstream out(path, std::ios::binary);
        // Seeking past the end and then writing leaves a gap that reads as zeros, so the test need
        // not write 5 GiB itself.
        out.seekp(std::streamoff(markerAt));
        out << "MARK";
        ASSERT_TRUE(out.good());
    }
    const auto file = Platform::ReadOnlyFile::Open(path.u8string());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Size(), markerAt + 4);
    char bytes[4] = {};
    ASSERT_TRUE(file->ReadFullyAt(markerAt, bytes, 4));
    EXPECT_EQ(std::string(bytes, 4), "MARK");
    // The same offset cut to 32 bits holds zeros.
    ASSERT_TRUE(file->ReadFullyAt(markerAt & 0xFFFFFFFF, bytes, 4));
    // The marker is at 5368709243; its low 32 bits give 1073741947, which lies in the gap. A
    // reader that dropped the high bits would find these zeros in the read above instead of
    // "MARK".
    EXPECT_EQ(std::string(bytes, 4), std::string(4, '\0'));
}

}  // namespace
