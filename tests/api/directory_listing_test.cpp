#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ListingEntries.h"
#include "TempTree.h"
#include "core/api/DirectoryListing.h"
#include "core/platform/Platform.h"
#include "tests/support/DescriptorHog.h"

namespace {

class DirectoryListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tree.Root().empty());
        tree.Folder("A");  // empty: skipped
        tree.Folder("B");  // holds a text file
        tree.File("B/notes.txt");
        tree.Folder("C");  // holds an MP4 file
        tree.File("C/clip.mp4");
        tree.Folder("video.mp4");  // a folder, never a file
        tree.File("video.mp4/inner.txt");
        tree.Folder("empty.mp4");  // empty folder: skipped
        for (const char* name : {"x.mp4", "Y.MP4", "z.Mp4", ".mp4", "x.mp4.part", "x.mp", "x.avi",
                                 "mp4", "xmp4", "a.mp4 ", "IMG_0001.MOV", "clip.mov", "film.M4v",
                                 "x.mkv", "x.m4a", "x.movie", "x.m4"})
            tree.File(name);
        symlink("x.mp4", tree.Path("link.mp4").c_str());        // follows to a file
        symlink("missing", tree.Path("dangling.mp4").c_str());  // leads nowhere: skipped
        mkfifo(tree.Path("pipe.mp4").c_str(), 0600);            // not a regular file
    }

    TempTree tree;
};

TEST_F(DirectoryListingTest, NonEmptyFoldersThenMp4Files) {
    const std::string root = tree.Root();
    std::vector<Entry> folders, files;
    SplitGroups(Entries(ListDirectory(root)), &folders, &files);

    const std::vector<Entry> wantFolders = {
        {"B", root + "/B", false},
        {"C", root + "/C", false},
        {"video.mp4", root + "/video.mp4", false},
    };
    const std::vector<Entry> wantFiles = {
        {".mp4", root + "/.mp4", true},         {"IMG_0001.MOV", root + "/IMG_0001.MOV", true},
        {"Y.MP4", root + "/Y.MP4", true},       {"clip.mov", root + "/clip.mov", true},
        {"film.M4v", root + "/film.M4v", true}, {"link.mp4", root + "/link.mp4", true},
        {"x.mp4", root + "/x.mp4", true},       {"z.Mp4", root + "/z.Mp4", true},
    };
    EXPECT_EQ(folders, wantFolders);
    EXPECT_EQ(files, wantFiles);
}

TEST_F(DirectoryListingTest, JoinRules) {
    const std::string root = tree.Root();
    const struct {
        std::string request;
        std::string folderPath;  // "path" of the entry for C
        std::string filePath;    // "path" of the entry for clip.mp4 inside C
    } cases[] = {
        {root, root + "/C", ""},
        {root + "/", root + "/C", ""},
        {root + "//", root + "//C", ""},
        {root + "/C", "", root + "/C/clip.mp4"},
        {root + "/C/", "", root + "/C//clip.mp4"},
    };
    for (const auto& c : cases) {
        const std::vector<Entry> entries = Entries(ListDirectory(c.request));
        if (!c.folderPath.empty()) {
            const auto it = std::find_if(entries.begin(), entries.end(),
                                         [](const Entry& e) { return e.label == "C"; });
            ASSERT_NE(it, entries.end()) << c.request;
            EXPECT_EQ(it->path, c.folderPath) << c.request;
        } else {
            ASSERT_EQ(entries.size(), 1u) << c.request;
            EXPECT_EQ(entries[0], (Entry{"clip.mp4", c.filePath, true})) << c.request;
        }
    }
}

TEST_F(DirectoryListingTest, NamesThatAreNotUtf8AreLeftOut) {
    tree.Folder("names");
    tree.File("names/bad\xFF.mp4");
    tree.Folder("names/latin\xE9");
    tree.File("names/latin\xE9/x.txt");
    tree.File("names/good\xC3\xA9.mp4");
    tree.Folder("names/ok\xE2\x82\xAC");
    tree.File("names/ok\xE2\x82\xAC/x.txt");
    const std::vector<Entry> entries = Entries(ListDirectory(tree.Path("names")));
    const std::vector<Entry> want = {
        {"ok\xE2\x82\xAC", tree.Path("names/ok\xE2\x82\xAC"), false},
        {"good\xC3\xA9.mp4", tree.Path("names/good\xC3\xA9.mp4"), true},
    };
    EXPECT_EQ(entries, want);
}

TEST_F(DirectoryListingTest, PathsThatNameNoReadableFolderGiveAnEmptyList) {
    std::vector<std::string> paths = {tree.Path("does-not-exist"), tree.Path("x.mp4"),
                                      tree.Path("A"), "relative/nowhere"};
    // Permissions do not hold back root, so the unreadable case needs a normal user.
    if (geteuid() != 0) {
        tree.Folder("locked");
        tree.File("locked/x.mp4");
        chmod(tree.Path("locked").c_str(), 0);
        paths.push_back(tree.Path("locked"));
    }
    for (const std::string& path : paths)
        EXPECT_EQ(Text(ListDirectory(path)), "{\"status\":200,\"data\":[]}") << path;
    if (geteuid() != 0) {
        // And as a subfolder it counts as empty.
        for (const Entry& e : Entries(ListDirectory(tree.Root())))
            EXPECT_NE(e.label, "locked");
        chmod(tree.Path("locked").c_str(), 0700);
    }
}

// Lists `root` (the tree of DirectoryListingTest) while the process has no
// descriptor left, then one, then two; returns the step that went wrong, or 0.
int ListWithoutDescriptors(const std::string& root) {
    if (!Platform::SetDescriptorLimit(64))
        return 100;
    DescriptorHog hog;
    hog.TakeAll(root + "/x.mp4");
    auto throwsUnavailable = [&root] {
        try {
            ListDirectory(root);
        } catch (const ListingUnavailable&) {
            return true;
        }
        return false;
    };
    if (!throwsUnavailable())
        return 1;  // the folder itself cannot be opened
    hog.Release(1);
    if (!throwsUnavailable())
        return 2;  // the folder opens, its subfolders cannot
    hog.Release(1);
    std::vector<Entry> folders, files;
    SplitGroups(Entries(ListDirectory(root)), &folders, &files);
    return folders.size() == 3 && files.size() == 8 ? 0 : 3;
}

// Out of descriptors, a folder cannot be told from an empty one: the listing
// throws (the HTTP layer answers 500) instead of answering an empty or
// shortened list. Runs in a child process with a lowered descriptor limit.
TEST_F(DirectoryListingTest, LackOfDescriptorsIsNotAnEmptyFolder) {
    if (!Platform::SetDescriptorLimit(Platform::RaiseDescriptorLimit()))
        GTEST_SKIP() << "no descriptor limit on this system";
    EXPECT_EXIT(std::_Exit(ListWithoutDescriptors(tree.Root())), ::testing::ExitedWithCode(0), "");
}

TEST(DirectoryListing, RequestPathThatIsNotUtf8Throws) {
    for (const char* path : {"/tmp/\xFF", "/\x80", "/tmp/\xC3", "/\xF4\x90\x80\x80"})
        EXPECT_THROW(ListDirectory(path), InvalidPathEncoding) << path;
}

TEST(DirectoryListing, EmptyPathListsFileSystemRootsAsDrives) {
    const std::vector<Entry> entries = Entries(ListDirectory(""));
    const std::vector<std::string> roots = Platform::FileSystemRoots();
    ASSERT_EQ(entries.size(), roots.size());
    EXPECT_EQ(entries[0], (Entry{"/", "/", false}));
    for (size_t i = 0; i < roots.size(); ++i)
        EXPECT_EQ(entries[i], (Entry{roots[i], roots[i], false}));
}

// The exact bytes of the envelope: only '"', '\\' and control characters are
// escaped (\b \t \n \f \r or \u00XX with upper-case hex), '/' and bytes of
// 0x80 and above go out unchanged.
TEST(DirectoryListing, EnvelopeEscaping) {
    TempTree tree;
    ASSERT_FALSE(tree.Root().empty());
    tree.Folder("esc");
    const std::string name = "q\"b\\s\t\n\b\f\r\x01\x1F\x7F~\xC3\xA9\xF0\x9F\x98\x80.mp4";
    tree.File("esc/" + name);
    const std::string json =
        "q\\\"b\\\\s\\t\\n\\b\\f\\r\\u0001\\u001F\x7F~\xC3\xA9\xF0\x9F\x98\x80.mp4";
    const std::string folder = tree.Path("esc");
    EXPECT_EQ(Text(ListDirectory(folder)), "{\"status\":200,\"data\":[{\"label\":\"" + json +
                                               "\",\"path\":\"" + folder + "/" + json +
                                               "\",\"last\":true}]}");
}

}  // namespace
