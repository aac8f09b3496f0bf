#pragma once

// Reading the getDirectoryContent document back into entries, for the
// listing tests of both systems.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/media/DataBuffer.h"

namespace {

struct Entry {
    std::string label;
    std::string path;
    bool last;
    bool operator==(const Entry& o) const {
        return label == o.label && path == o.path && last == o.last;
    }
    bool operator<(const Entry& o) const { return label < o.label; }
};

std::string Text(const DataBuffer& buffer) {
    return std::string(buffer.GetData(), buffer.GetSize());
}

// Parses the document, checks the envelope and returns its entries in order.
std::vector<Entry> Entries(const DataBuffer& body) {
    rapidjson::Document document;
    document.Parse(Text(body).c_str());
    std::vector<Entry> entries;
    EXPECT_TRUE(document.IsObject()) << Text(body);
    if (!document.IsObject())
        return entries;
    auto member = document.MemberBegin();
    EXPECT_EQ(std::string(member->name.GetString()), "status");
    EXPECT_EQ(member->value.GetInt(), 200);
    ++member;
    EXPECT_EQ(std::string(member->name.GetString()), "data");
    EXPECT_EQ(document.MemberCount(), 2u);
    for (const auto& item : member->value.GetArray()) {
        EXPECT_EQ(item.MemberCount(), 3u);
        auto field = item.MemberBegin();
        EXPECT_STREQ(field[0].name.GetString(), "label");
        EXPECT_STREQ(field[1].name.GetString(), "path");
        EXPECT_STREQ(field[2].name.GetString(), "last");
        entries.push_back(
            {field[0].value.GetString(), field[1].value.GetString(), field[2].value.GetBool()});
    }
    return entries;
}

// Folders (last false) all come before files (last true); returns both
// groups sorted by label so that the enumeration order does not matter.
void SplitGroups(const std::vector<Entry>& entries, std::vector<Entry>* folders,
                 std::vector<Entry>* files) {
    bool seenFile = false;
    for (const Entry& e : entries) {
        if (e.last) {
            seenFile = true;
            files->push_back(e);
        } else {
            EXPECT_FALSE(seenFile) << "folder " << e.label << " after a file";
            folders->push_back(e);
        }
    }
    std::sort(folders->begin(), folders->end());
    std::sort(files->begin(), files->end());
}

}  // namespace
