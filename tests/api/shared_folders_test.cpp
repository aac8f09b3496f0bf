// Shares on Linux: what a share admits after ".." and symbolic links are
// resolved, and what getDirectoryContent lists with shares.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ListingEntries.h"
#include "TempTree.h"
#include "core/api/DirectoryListing.h"
#include "core/api/SharedFolders.h"
#include "core/platform/Platform.h"

namespace {

// media/a is the share; media/ab shares its prefix; secret is outside.
class SharedFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tree.Root().empty());
        tree.Folder("media/a/sub");
        tree.File("media/a/clip.mp4");
        tree.File("media/a/sub/inner.mp4");
        tree.Folder("media/ab");
        tree.File("media/ab/other.mp4");
        tree.Folder("secret");
        tree.File("secret/s.mp4");
        tree.Folder("media/a/%2e%2e");  // a name, never a parent
        tree.File("media/a/%2e%2e/named.mp4");
        symlink("../../secret", tree.Path("media/a/out").c_str());
        symlink("../../secret/s.mp4", tree.Path("media/a/outfile.mp4").c_str());
        symlink("sub", tree.Path("media/a/in").c_str());
        symlink("sub/inner.mp4", tree.Path("media/a/infile.mp4").c_str());
        symlink("media/a", tree.Path("link-to-a").c_str());
    }

    SharedFolders Shares(const std::vector<std::string>& relative) const {
        std::vector<std::string> folders;
        for (const std::string& folder : relative)
            folders.push_back(tree.Path(folder));
        return SharedFolders(folders);
    }

    TempTree tree;
};

TEST_F(SharedFoldersTest, AdmitsOnlyWhatResolvesInsideAShare) {
    const struct {
        std::vector<std::string> shares;
        const char* path;
        bool admitted;
    } cases[] = {
        {{"media/a"}, "media/a", true},
        {{"media/a"}, "media/a/clip.mp4", true},
        {{"media/a"}, "media/a/sub/../clip.mp4", true},
        {{"media/a"}, "media/a/./sub//inner.mp4", true},
        {{"media/a"}, "media/a/in/inner.mp4", true},  // a link inside the share
        {{"media/a"}, "media/a/infile.mp4", true},
        {{"media/a"}, "media/a/%2e%2e/named.mp4", true},  // no decoding: a plain name
        {{"media/a"}, "media/a/..", false},
        {{"media/a"}, "media/a/../ab/other.mp4", false},
        {{"media/a"}, "media/a/sub/../../../secret/s.mp4", false},
        {{"media/a"}, "media/ab", false},  // shares the prefix, not the folder
        {{"media/a"}, "media/ab/other.mp4", false},
        {{"media/a"}, "media/a/out", false},  // links out of the share
        {{"media/a"}, "media/a/out/s.mp4", false},
        {{"media/a"}, "media/a/outfile.mp4", false},
        {{"media/a"}, "media/a/missing.mp4", false},
        {{"media/a"}, "secret/s.mp4", false},
        {{"media/a/"}, "media/a/clip.mp4", true},  // trailing slash on the share
        {{"media/a//"}, "media/ab/other.mp4", false},
        {{"link-to-a"}, "media/a/clip.mp4", true},  // the share's target counts
        {{"link-to-a"}, "link-to-a/clip.mp4", true},
        {{"link-to-a"}, "link-to-a/../secret/s.mp4", false},
        {{"media/ab", "media/a"}, "media/a/clip.mp4", true},
        {{"missing"}, "missing", false},
        {{}, "secret/s.mp4", true},  // no share: everything
    };
    for (const auto& c : cases) {
        const SharedFolders shares = Shares(c.shares);
        EXPECT_EQ(shares.Admits(tree.Path(c.path)), c.admitted)
            << c.path << " with " << (c.shares.empty() ? "no share" : c.shares[0]);
    }
    EXPECT_FALSE(Shares({"media/a"}).Admits("/"));
    EXPECT_FALSE(Shares({"media/a"}).Admits(""));
}

TEST_F(SharedFoldersTest, AdmittedPathIsOpenedResolved) {
    std::string toOpen;
    ASSERT_TRUE(Shares({"media/a"}).Admit(tree.Path("media/a/in/../infile.mp4"), &toOpen));
    std::string want;
    ASSERT_TRUE(Platform::ResolvePath(tree.Path("media/a/sub/inner.mp4"), &want));
    EXPECT_EQ(toOpen, want);
    // Without shares the path goes to the system as given.
    ASSERT_TRUE(SharedFolders().Admit("relative/x.mp4", &toOpen));
    EXPECT_EQ(toOpen, "relative/x.mp4");
}

TEST_F(SharedFoldersTest, EmptyPathListsTheSharesAsDrives) {
    const std::string a = tree.Path("media/a");
    const std::string ab = tree.Path("media/ab");
    // As written but without trailing slashes, once each, in order; a share
    // that is no folder now is left out.
    const SharedFolders shares(
        {ab + "/", a, a + "//", tree.Path("missing"), tree.Path("media/a/clip.mp4")});
    const std::vector<Entry> want = {{ab, ab, false}, {a, a, false}};
    EXPECT_EQ(Entries(ListDirectory("", shares)), want);
    EXPECT_EQ(Entries(ListDirectory("", SharedFolders({"/"}))),
              (std::vector<Entry>{{"/", "/", false}}));
}

TEST_F(SharedFoldersTest, RelativeShareIsTakenFromTheCurrentFolder) {
    char* current = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tree.Path("media").c_str()), 0);
    const SharedFolders shares({"a"});
    ASSERT_EQ(chdir(current), 0);
    free(current);
    EXPECT_EQ(shares.Roots(), std::vector<std::string>{tree.Path("media/a")});
    EXPECT_TRUE(shares.Admits(tree.Path("media/a/clip.mp4")));
}

TEST_F(SharedFoldersTest, ListingStaysInsideTheShares) {
    const SharedFolders shares = Shares({"media/a"});
    const std::string a = tree.Path("media/a");
    std::vector<Entry> folders, files;
    SplitGroups(Entries(ListDirectory(a, shares)), &folders, &files);
    // The links that lead out ("out", "outfile.mp4") are not listed.
    EXPECT_EQ(folders, (std::vector<Entry>{{"%2e%2e", a + "/%2e%2e", false},
                                           {"in", a + "/in", false},
                                           {"sub", a + "/sub", false}}));
    EXPECT_EQ(files, (std::vector<Entry>{{"clip.mp4", a + "/clip.mp4", true},
                                         {"infile.mp4", a + "/infile.mp4", true}}));
    const std::string empty = "{\"status\":200,\"data\":[]}";
    for (const char* outside : {"media", "media/ab", "media/a/..", "media/a/out", "secret"})
        EXPECT_EQ(Text(ListDirectory(tree.Path(outside), shares)), empty) << outside;
    EXPECT_EQ(Text(ListDirectory("/", shares)), empty);
    EXPECT_EQ(Text(ListDirectory("/etc", shares)), empty);
    // Without shares the same folder lists every entry, links out included.
    folders.clear();
    files.clear();
    SplitGroups(Entries(ListDirectory(a)), &folders, &files);
    EXPECT_EQ(folders.size(), 4u);
    EXPECT_EQ(files.size(), 3u);
}

}  // namespace
