// If-None-Match against the ETag of an answer: the list syntax and the weak
// comparison that decide between 304 and the full answer.

#include <gtest/gtest.h>

#include <string>

#include "core/network/EntityTag.h"

namespace {

TEST(IfNoneMatch, NamesTheTagByWeakComparison) {
    const std::string strong = "\"5d41402abc4b2a76\"";
    const std::string weak = "W/\"5d41402abc4b2a76\"";
    const struct {
        const char* fieldValue;
        bool named;
    } cases[] = {
        {"\"5d41402abc4b2a76\"", true},
        {"W/\"5d41402abc4b2a76\"", true},  // weak comparison ignores W/
        {"\"0000000000000000\", \"5d41402abc4b2a76\"", true},
        {"  \"5d41402abc4b2a76\"\t", true},
        {"\"x\" ,\t\"5d41402abc4b2a76\" , \"y\"", true},
        {", ,\"5d41402abc4b2a76\",", true},  // empty list elements are allowed
        {"*", true},
        {" * ", true},
        {"\"a,b\", \"5d41402abc4b2a76\"", true},  // a comma inside a tag
        {"", false},
        {",", false},
        {"\"0000000000000000\"", false},
        {"\"5D41402ABC4B2A76\"", false},        // opaque tags compare byte for byte
        {"5d41402abc4b2a76", false},            // not quoted
        {"w/\"5d41402abc4b2a76\"", false},      // the prefix is upper-case W/
        {"\"5d41402abc4b2a76", false},          // no closing quote
        {"\"5d41402abc4b2a76\"x", false},       // text after a tag
        {"\"5d41402abc4b2a76\" \"x\"", false},  // tags without a comma
        {"\"5d41402abc4b2a76\", *", false},     // "*" is not a list element
        {"**", false},
        {"\"5d41402abc\"4b2a76\"", false},  // a quote inside a tag
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Network::IfNoneMatchNames(c.fieldValue, strong), c.named) << c.fieldValue;
        EXPECT_EQ(Network::IfNoneMatchNames(c.fieldValue, weak), c.named) << c.fieldValue;
    }
}

TEST(IfNoneMatch, AnAnswerWithoutATagIsNamedByNothing) {
    for (const char* fieldValue : {"*", "\"\"", ""}) {
        EXPECT_FALSE(Network::IfNoneMatchNames(fieldValue, "")) << fieldValue;
        EXPECT_FALSE(Network::IfNoneMatchNames(fieldValue, "not a tag")) << fieldValue;
    }
    // The empty opaque tag is a tag like any other.
    EXPECT_TRUE(Network::IfNoneMatchNames("\"\"", "\"\""));
    EXPECT_FALSE(Network::IfNoneMatchNames("\"\"", "\"a\""));
}

}  // namespace
