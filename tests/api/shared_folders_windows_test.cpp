// Shares on Windows: drive-relative, device and network forms, separators
// and letter case, resolved before a path is admitted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ListingEntries.h"
#include "core/api/DirectoryListing.h"
#include "core/api/SharedFolders.h"

namespace fs = std::filesystem;

namespace {

// <root>\media\a is shared; media\ab shares its prefix; secret is outside.
class WindowsSharesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps test runs at the same time out of each other's folders.
        rootPath = fs::temp_directory_path() / ("qel_shares_" + std::to_string(random()));
        // The files alone define the tree: create_directories makes the missing parents, so
        // media\a\sub exists because inner.mp4 lies in it.
        for (const char* file :
             {"media/a/clip.mp4", "media/a/sub/inner.mp4", "media/ab/other.mp4", "secret/s.mp4"}) {
            const fs::path path = rootPath / fs::u8path(file);
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << "x";
        }
        root = rootPath.u8string();  // C:\users\...\Temp\qel_shares_N
        share = root + "\\media\\a";
        previous = fs::current_path();
        // Relative and drive-relative paths start at the current folder, so it has to be the root:
        // "C:secret\s.mp4" then means <root>\secret\s.mp4.
        fs::current_path(rootPath);
    }
    void TearDown() override {
        // Leave the tree before deleting it: Windows does not remove a folder that is the current
        // one of a process.
        fs::current_path(previous);
        // With an error code remove_all does not throw, so a leftover file does not fail the test.
        std::error_code error;
        fs::remove_all(rootPath, error);
    }

    fs::path rootPath, previous;
    std::string root, share;
};

TEST_F(WindowsSharesTest, AdmitsOnlyWhatResolvesInsideAShare) {
    // The drive-relative rows are built from the first two characters of the root, which must
    // therefore be a drive.
    ASSERT_EQ(root[1], ':') << root;
    const std::string drive = root.substr(0, 2);  // "C:"
    const struct {
        std::string path;
        bool admitted;
    } cases[] = {
        {share, true},
        {share + "\\clip.mp4", true},
        {share + "/clip.mp4", true},
        {share + "\\sub\\..\\clip.mp4", true},
        {root + "\\MEDIA\\A\\Clip.MP4", true},       // letter case does not count
        {"media\\a\\clip.mp4", true},                // from the current folder
        {drive + "media\\a\\sub\\inner.mp4", true},  // drive-relative, leads inside
        {drive + "secret\\s.mp4", false},            // drive-relative, leads outside
        {drive + "media\\a\\..\\ab\\other.mp4", false},
        {drive + "..\\secret\\s.mp4", false},
        {drive, false},  // the current folder of the drive: the root, outside
        {share + "\\..\\ab\\other.mp4", false},
        {share + "/../../secret/s.mp4", false},
        {root + "\\media\\ab", false},  // shares the prefix, not the folder
        {root + "\\media\\ab\\other.mp4", false},
        {"\\\\?\\" + share + "\\clip.mp4", false},  // device forms are refused
        {"\\\\.\\" + share + "\\clip.mp4", false},
        {"//?/" + share + "/clip.mp4", false},
        {"\\\\127.0.0.1\\c$", false},
        {"\\\\?\\UNC\\127.0.0.1\\c$", false},
        {share + "\\%2e%2e\\ab\\other.mp4", false},  // a name, not a parent
        {"C:\\windows\\win.ini", false},
        {"", false},
    };
    // The same share written bare, with a trailing backslash and with a trailing slash has to give
    // the same answers.
    for (const SharedFolders& shares :
         {SharedFolders({share}), SharedFolders({share + "\\"}), SharedFolders({share + "/"})}) {
        for (const auto& c : cases)
            EXPECT_EQ(shares.Admits(c.path), c.admitted) << c.path;
    }
}

TEST_F(WindowsSharesTest, ListingStartsAtTheSharesAndStaysInside) {
    // The trailing backslash is gone from the listed name, and the folder that does not exist
    // gives no entry.
    const SharedFolders shares({share + "\\", root + "\\missing"});
    EXPECT_EQ(Entries(ListDirectory("", shares)), (std::vector<Entry>{{share, share, false}}));
    std::vector<Entry> folders, files;
    SplitGroups(Entries(ListDirectory(share, shares)), &folders, &files);
    EXPECT_EQ(folders, (std::vector<Entry>{{"sub", share + "\\sub", false}}));
    // File entries are joined with a slash, folder entries with a backslash.
    EXPECT_EQ(files, (std::vector<Entry>{{"clip.mp4", share + "/clip.mp4", true}}));
    const std::string empty = "{\"status\":200,\"data\":[]}";
    // A refused path is answered like an empty folder, with status 200 and no data. The device
    // form is refused even though it names the share itself.
    for (const std::string& path :
         {root, root + "\\media", root + "\\media\\ab", root.substr(0, 2) + "secret",
          share + "\\..", "\\\\?\\" + share, std::string("C:\\")})
        EXPECT_EQ(Text(ListDirectory(path, shares)), empty) << path;
}

}  // namespace
