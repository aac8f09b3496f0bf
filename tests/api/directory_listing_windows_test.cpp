// getDirectoryContent on Windows: drive roots, backslash joins, UTF-8 names
// from the wide-character enumeration, refused network paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ListingEntries.h"
#include "core/api/DirectoryListing.h"
#include "core/platform/File.h"
#include "core/platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// "视频" and "音乐" (video, music) and an accented name.
const std::string kVideo = "\xE8\xA7\x86\xE9\xA2\x91";
const std::string kMusic = "\xE9\x9F\xB3\xE4\xB9\x90";
const std::string kCafe = "caf\xC3\xA9";

// Builds a fresh tree for each test, with ASCII, Chinese and accented names, and removes it
// afterwards. The root itself is never created explicitly: the first Folder call makes it along
// with "A".
class WindowsListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        root = fs::temp_directory_path() / ("qel_api_" + std::to_string(random()));
        Folder("A");  // empty: skipped
        File("B/notes.txt");
        File("C/clip.mp4");
        File("video.mp4/inner.txt");
        File(kMusic + "/" + kCafe + ".mp4");
        for (const std::string& name :
             std::vector<std::string>{"x.mp4", "Y.MP4", "z.Mp4", ".mp4", "x.mp4.part", "x.mp",
                                      "x.avi", "mp4", kVideo + ".mp4"})
            File(name);
        // The system's own form of the folder: C:\users\...\Temp\qel_api_N.
        rootText = root.u8string();
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(root, error);
    }
    // Names are UTF-8 and go through u8path, because a plain narrow string would be read in the
    // system's code page and the non-ASCII names would be garbled.
    void Folder(const std::string& relative) {
        fs::create_directories(root / fs::u8path(relative));
    }
    // Creates missing parent folders too, so "B/notes.txt" alone is enough to make B. The content
    // is one byte, which ListedNonAsciiFileOpens relies on.
    void File(const std::string& relative) {
        const fs::path path = root / fs::u8path(relative);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "x";
    }

    fs::path root;
    std::string rootText;
};

TEST_F(WindowsListingTest, FoldersJoinWithBackslashFilesWithSlash) {
    ASSERT_NE(rootText.find('\\'), std::string::npos) << rootText;
    std::vector<Entry> folders, files;
    SplitGroups(Entries(ListDirectory(rootText)), &folders, &files);
    // SplitGroups sorts by label and std::string compares bytes as unsigned, so the Chinese names,
    // starting at 0xE8 or 0xE9, come after all the ASCII ones. "A" is absent because it is empty.
    const std::vector<Entry> wantFolders = {
        {"B", rootText + "\\B", false},
        {"C", rootText + "\\C", false},
        {"video.mp4", rootText + "\\video.mp4", false},
        {kMusic, rootText + "\\" + kMusic, false},
    };
    // The suffix matches in any letter case, and ".mp4" alone is enough; "x.mp4.part", "x.mp",
    // "x.avi" and "mp4" do not qualify.
    const std::vector<Entry> wantFiles = {
        {".mp4", rootText + "/.mp4", true},
        {"Y.MP4", rootText + "/Y.MP4", true},
        {"x.mp4", rootText + "/x.mp4", true},
        {"z.Mp4", rootText + "/z.Mp4", true},
        {kVideo + ".mp4", rootText + "/" + kVideo + ".mp4", true},
    };
    EXPECT_EQ(folders, wantFolders);
    EXPECT_EQ(files, wantFiles);
}

TEST_F(WindowsListingTest, JoinRulesOnRealFolders) {
    // A path that ends with a backslash or a slash gets none added; the file
    // path always gets a slash.
    const struct {
        std::string request;
        // In each case just one of wantFolder and wantFile is set; the empty one is not checked.
        std::string wantFolder;
        std::string wantFile;
    } cases[] = {
        {rootText + "\\", rootText + "\\" + kMusic, ""},
        {rootText + "/", rootText + "/" + kMusic, ""},
        {rootText + "\\" + kMusic, "", rootText + "\\" + kMusic + "/" + kCafe + ".mp4"},
        {rootText + "\\" + kMusic + "\\", "", rootText + "\\" + kMusic + "\\/" + kCafe + ".mp4"},
    };
    for (const auto& c : cases) {
        // Stays false when the expected entry is missing, so an empty listing fails as well as a
        // wrong path. For a request ending in a backslash, the file's path holds both separators:
        // "\\" and then "/" before the name.
        bool found = false;
        for (const Entry& e : Entries(ListDirectory(c.request))) {
            if (!c.wantFolder.empty() && e.label == kMusic)
                found = e.path == c.wantFolder && !e.last;
            if (!c.wantFile.empty() && e.last)
                found = e.path == c.wantFile && e.label == kCafe + ".mp4";
        }
        EXPECT_TRUE(found) << c.request;
    }
}

TEST_F(WindowsListingTest, ListedNonAsciiFileOpens) {
    for (const Entry& e : Entries(ListDirectory(rootText + "\\" + kMusic))) {
        ASSERT_TRUE(e.last);
        // Feeds the listed path back unchanged, with its mixed separators and UTF-8 name, to show
        // that what the listing returns can be opened.
        const auto file = Platform::ReadOnlyFile::Open(e.path);
        ASSERT_TRUE(file) << e.path;
        EXPECT_EQ(file->Size(), 1);
    }
}

TEST(WindowsListing, EmptyPathListsDriveRoots) {
    const std::vector<Entry> entries = Entries(ListDirectory(""));
    ASSERT_FALSE(entries.empty());
    bool hasC = false;
    for (const Entry& e : entries) {
        // A root is exactly a capital letter, a colon and a backslash, such as "C:\", and serves
        // as both label and path.
        ASSERT_EQ(e.label.size(), 3u) << e.label;
        EXPECT_TRUE(e.label[0] >= 'A' && e.label[0] <= 'Z') << e.label;
        EXPECT_EQ(e.label.substr(1), ":\\");
        EXPECT_EQ(e.path, e.label);
        EXPECT_FALSE(e.last);
        hasC = hasC || e.label == "C:\\";
    }
    EXPECT_TRUE(hasC);
}

TEST(WindowsListing, MissingFilesAndNetworkPathsListNothing) {
    // A missing folder, a regular file, a share written with either kind of slash and a "\\?\"
    // path must all give the same bytes: status 200 with an empty list, not an error.
    for (const char* path : {"C:\\no such folder 8064", "C:\\windows\\win.ini", "\\\\127.0.0.1\\c$",
                             "//127.0.0.1/c$", "\\\\?\\C:\\windows"})
        EXPECT_EQ(Text(ListDirectory(path)), "{\"status\":200,\"data\":[]}") << path;
}

}  // namespace
