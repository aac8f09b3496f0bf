// The configuration file: the parser on a table of texts, and reading files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ServerConfig.h"

namespace {

// Runs each text through the parser with the file label "f" and compares both lists, the messages
// and the return value. A bad line is skipped without ending the parse.
TEST(ServerConfig, LinesTable) {
    using Names = std::vector<std::string>;
    const struct {
        const char* text;
        Names shares;
        Names names;
        std::string err;
    } cases[] = {
        {"", {}, {}, ""},
        {"share = /srv/media\n", {"/srv/media"}, {}, ""},
        {"share=/srv/media", {"/srv/media"}, {}, ""},  // no spaces, no final newline
        {"  share\t=\t/srv/a b  \r\nshare = /srv/c\r\n", {"/srv/a b", "/srv/c"}, {}, ""},
        {"share = /srv/#1 = best\n", {"/srv/#1 = best"}, {}, ""},  // value to the end
        {"# share = /etc\n   # indented comment\n\n \t \nshare = /m\n", {"/m"}, {}, ""},
        {"\xEF\xBB\xBFshare = /m\n", {"/m"}, {}, ""},  // byte order mark
        {"name = tv.example\nname = Media.Local.\n", {}, {"tv.example", "Media.Local."}, ""},
        {"share = C:\\Videos\\\n", {"C:\\Videos\\"}, {}, ""},
        {"share\n", {}, {}, "f:1: expected 'share = DIR' or 'name = NAME', line skipped\n"},
        {"Share = /m\n", {}, {}, "f:1: unknown setting 'Share', line skipped\n"},
        {"= /m\n", {}, {}, "f:1: unknown setting '', line skipped\n"},
        {"share =  \n", {}, {}, "f:1: 'share' needs a value, line skipped\n"},
        {"name = evil example\n", {}, {}, "f:1: 'evil example' is not a host name, line skipped\n"},
        {"name = a/b\n", {}, {}, "f:1: 'a/b' is not a host name, line skipped\n"},
        {"share = /a\nbogus\n# c\nshare = /b\nport = 1\n",
         {"/a", "/b"},
         {},
         "f:2: expected 'share = DIR' or 'name = NAME', line skipped\n"
         "f:5: unknown setting 'port', line skipped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Config and stream are new for each row, so shares or messages of one row can't leak into
        // the next.
        ServerConfig config;
        std::ostringstream err;
        const size_t bad = ParseServerConfig(c.text, "f", &config, err);
        EXPECT_EQ(config.shares, c.shares);
        EXPECT_EQ(config.hostNames, c.names);
        EXPECT_EQ(err.str(), c.err);
        // The return value is the number of skipped lines. Each message ends in one newline, so
        // the newlines of the expected text give it: 2 for the last row, 0 for a clean text.
        EXPECT_EQ(bad, size_t(std::count(c.err.begin(), c.err.end(), '\n')));
    }
}

TEST(ServerConfig, EmbeddedNulIsABadLineNotAnEnd) {
    // The explicit length keeps the NUL, where a plain C string would end. It counts 11 + 4 + 10
    // bytes, so the text stops right after "/b", without the newline.
    const std::string text("share = /a\nx\0y\nshare = /b\n", 25);
    ServerConfig config;
    std::ostringstream err;
    EXPECT_EQ(ParseServerConfig(text, "f", &config, err), 1u);
    EXPECT_EQ(config.shares, (std::vector<std::string>{"/a", "/b"}));
}

TEST(ServerConfig, ReadingFiles) {
    // mkdtemp writes the real name over the six X's, so this has to be a writable array.
    char folder[] = "/tmp/qel_config_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/qelmediaserver.conf";
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(file) << "share = /srv/media\nnope\n";

    ServerConfig config;
    std::ostringstream err;
    // A bad line alone doesn't make the read fail.
    EXPECT_TRUE(ReadServerConfigFile(file, true, &config, err));
    EXPECT_EQ(config.shares, std::vector<std::string>{"/srv/media"});
    EXPECT_EQ(err.str(), file + ":2: expected 'share = DIR' or 'name = NAME', line skipped\n");

    // A missing file is fine unless it was asked for.
    const std::string missing = std::string(folder) + "/missing.conf";
    std::ostringstream quiet, loud;
    EXPECT_TRUE(ReadServerConfigFile(missing, false, &config, quiet));
    EXPECT_EQ(quiet.str(), "");
    EXPECT_FALSE(ReadServerConfigFile(missing, true, &config, loud));
    EXPECT_EQ(loud.str(), missing + ": no such file\n");
    // A folder is no file.
    std::ostringstream folderErr;
    EXPECT_FALSE(ReadServerConfigFile(folder, true, &config, folderErr));
    EXPECT_EQ(folderErr.str(), std::string(folder) + ": not a file\n");
    // The three later reads used the same config and left the first read's share alone.
    EXPECT_EQ(config.shares.size(), 1u);

    // The file goes first because rmdir removes only an empty folder.
    unlink(file.c_str());
    rmdir(folder);
}

}  // namespace
